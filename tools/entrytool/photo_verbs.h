// entrytool's photo verbs, run without a screen.
#ifndef TOOLS_ENTRYTOOL_PHOTO_VERBS_H_
#define TOOLS_ENTRYTOOL_PHOTO_VERBS_H_

namespace entrytool {

// "photo-session", "compress" or "photo-save" as the first argument: the verb's exit status; else -1.
int RunPhotoVerb(int argc, char** argv);

}  // namespace entrytool

#endif  // TOOLS_ENTRYTOOL_PHOTO_VERBS_H_
