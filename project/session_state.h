// The session's state as the login, the station check and the session records change it; the
// library's own (readers use session.h).
#ifndef PROJECT_SESSION_STATE_H_
#define PROJECT_SESSION_STATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "project/session.h"

namespace project {

struct tSessionState {
  int32_t user_code = 0;
  std::string user_name;
  uint8_t user_level = 0;
  int32_t station_code = 0;
  uint8_t station_level = 0;
  std::string station_name;
  uint8_t session_level = 0;
  int32_t session_code = 0;
  uint8_t access_category = 255;
  std::vector<uint8_t> depart_code;
  tItemRights item_rights{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  bool menu_rights = false;
};

tSessionState& SessionState();
// Back to the state of a program that opened no database.
void ResetSessionState();
// Mirrors levels and codes into the configuration record and answers the layers' questions
// (user code, access level, station and user names) from the session.
void PublishSession();
void InstallSessionHooks();
void RemoveSessionHooks();

}  // namespace project

#endif  // PROJECT_SESSION_STATE_H_
