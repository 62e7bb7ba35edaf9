// printtool's window verb: the graphic preview on the screen or headless.
#ifndef TOOLS_PRINTTOOL_PREVIEW_VERB_H_
#define TOOLS_PRINTTOOL_PREVIEW_VERB_H_

namespace printtool {

// preview FILE.MRK | --db DB.ZST --code N, with the window options; argv[1] is "preview".
int Preview(int argc, char** argv);

}  // namespace printtool

#endif  // TOOLS_PRINTTOOL_PREVIEW_VERB_H_
