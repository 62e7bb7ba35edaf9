// Users, passwords and stations: the station check when the main database opens, the login
// road, the personal password change and the access category of the session.
#ifndef PROJECT_USERS_H_
#define PROJECT_USERS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "core/named_events.h"
#include "core/owned.h"
#include "dblayer/dblayer.h"

namespace project {

// Events on the application event list.
inline constexpr const char* kEvUserLoginCheck = "DX9HOD52O";     // tEvent_UserLogin
inline constexpr const char* kEvUserPostLogin = "DLNHXWUVK";      // dblayer::tTable* (users)
inline constexpr const char* kEvPrepareUserLogIn = "1XOUN77XJ";   // no data
inline constexpr const char* kEvBadStationName = "KAYT02UXD";     // uint8_t result (1 go on)
inline constexpr const char* kEvCheckStationsForPrjID = "I5MVWVNGX";  // uint8_t (default 1)
// The window or the system session ends: the user's session record is closed.
inline constexpr const char* kEvWindowSessionEnds = "DO2WZ1VTW";

struct tEvent_UserLogin {
  dblayer::tTable* Users = nullptr;
  uint8_t Refuse = 0;
};

inline constexpr const char* kMsgInitDbmsConstants = "Инициализация констант СУБД";
inline constexpr const char* kMsgStationNotListed =
    "Имя рабочей станции \"%s\" отсутствует в списке рабочих станций.\rОбратитесь к администратору!";

// The station check of the main database: the station's level and code from STATIONS.
bool GetPCAcessLevel(dblayer::tASubd* db);
// "5V7O0GKKY": levels of user, station and session when the main database opens; refuses the
// open when the station check fails.
void hnd_UsersMainDBOpen(core::tEventCall& call);

// The two passwords of a login or a change; false when cancelled or one stays empty. The
// dialog can be replaced (help context 1006 asks the login pair, 1007 the new password twice).
using tPasswordPairAsker = std::function<bool(uint16_t help, std::string& first, std::string& second)>;
tPasswordPairAsker SetPasswordPairAsker(tPasswordPairAsker asker);
bool AskUserPassword(std::string& system, std::string& personal);

// The user of the two passwords among this installation's users: the table positioned on the
// record (its only row) and the physical number; 0 when none. A password still kept in the
// clear is replaced by its hash.
int32_t UserByPassword(const std::string& system, const std::string& personal,
                       core::Owned<dblayer::tTable>& table);

bool CheckUserLogin(dblayer::tTable* users);
void SendUserPostLogin(dblayer::tTable* users);
// No user: empty name, code 0, user and session level 255.
void ImpersonateUser();
void SetAccessCategory();
// Ctrl+I: the login.
void CheckUserPassword();
// Ctrl+J: the personal password change.
void SetUserPassword();

bool NeedCheckStationsForPrjID();

void InitUsers();
void DoneUsers();

}  // namespace project

#endif  // PROJECT_USERS_H_
