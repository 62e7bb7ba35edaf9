// The session of the logged-in user: who works at which station with which levels, the open
// session record and the rights of the current desk-menu item. Levels run from 0 (the most
// rights) to 255 (the fewest); the session level is the larger of the station's and the user's.
// The login road (`users.h`) fills it; rights, browsers and dialogs read it.
#ifndef PROJECT_SESSION_H_
#define PROJECT_SESSION_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace project {

// The user's "ЛичныйКод"; 0 when nobody is logged in.
int32_t SessionUserCode();
// "ИмяПольз." of the logged-in user, trimmed; empty for nobody.
std::string SessionUserName();
uint8_t SessionUserLevel();
// The station's "КодСтанции" (0: not registered), its level and its network name ("NetName").
int32_t SessionStationCode();
uint8_t SessionStationLevel();
std::string SessionStationName();
// The larger of the station's and the user's level.
uint8_t SessionLevel();
// The open SEANS record's "КодСеанса"; 0 without a session.
int32_t SessionCode();
// The session's access category; 255 none.
uint8_t SessionAccessCategory();
// This installation's department code (the network-address value its users, stations and
// sessions carry); empty when the database does not bind them.
std::vector<uint8_t> SessionDepartCode();

// The 12 rights of the current desk-menu item (0 denied); all 1 at start.
using tItemRights = std::array<uint8_t, 12>;
tItemRights& CurrentItemRights();
// Set at database open when RIGHTS carries the menu rights.
bool MenuRightsActive();
void SetMenuRightsActive(bool active);

}  // namespace project

#endif  // PROJECT_SESSION_H_
