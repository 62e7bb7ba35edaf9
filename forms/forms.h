// Report programs, an umbrella of the headers upper layers include: the machine that runs
// compiled programs and the routine table it calls.
#ifndef FORMS_FORMS_H_
#define FORMS_FORMS_H_

#include "forms/app_proc.h"
#include "forms/diagram.h"
#include "forms/diagram_editor.h"
#include "forms/el_form.h"
#include "forms/el_form_editor.h"
#include "forms/ext_expr_calc.h"
#include "forms/forms_init.h"
#include "forms/outside_call.h"
#include "forms/proc_lang.h"
#include "forms/reals.h"
#include "forms/terminal.h"
#include "forms/routines.h"
#include "forms/show_res.h"

#endif  // FORMS_FORMS_H_
