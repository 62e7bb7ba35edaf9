// Sessions of the logged-in user: the SEANS record opened at login and closed at logout or
// quit, the desk-menu choices made in it (DETAILS), and the session's named request
// parameters: the user's code, the current time and the current date.
#ifndef PROJECT_SESSIONS_H_
#define PROJECT_SESSIONS_H_

#include <cstdint>
#include <string_view>

#include "project/request_params.h"

namespace project {

// The field flag that lets a field be changed (the change mode's bit of the specific word).
inline constexpr uint32_t kSpecChangeable = 0x0002;

// Opens a session record unless one is open; its "КодСеанса" becomes the session code.
void ConnectUSER();
// Writes the exit date and time into the open session's record; nothing without one.
void DisConnectUSER();
// Records a desk-menu choice of the open session.
void MarkChoice(int32_t menu_code);

// The session's parameters "КодПользов", "Текущее Время" and "Текущая Дата", numbered after
// those of the provider it passes on to (`user_data`: that provider's tGParamProc*).
void SeansProc(void* user_data, int code, std::string_view name, int32_t number,
               tGParamReply& reply);
// Puts SeansProc in front of the provider in force; DoneSeansParams puts that one back.
void InitSeansParams();
void DoneSeansParams();

}  // namespace project

#endif  // PROJECT_SESSIONS_H_
