// The start and end of the library's units: the calculator's grammar resource and the stream
// types of the stored forms. Calls nest; the last Done undoes the first Init.
#ifndef FORMS_FORMS_INIT_H_
#define FORMS_FORMS_INIT_H_

namespace forms {

void InitForms();
void DoneForms();

}  // namespace forms

#endif  // FORMS_FORMS_INIT_H_
