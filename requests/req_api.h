// The procedural side of requests that other units use without touching the request classes:
// the registry of special request kinds and the recalculation of a limit on demand.
#ifndef REQUESTS_REQ_API_H_
#define REQUESTS_REQ_API_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "requests/limits.h"

namespace dblayer {
class tIARecord;
}

namespace requests {

// A registered special request kind, in registration order.
struct tUserReqInfo {
  std::string Id;
  std::string Name;
  int32_t Value = 0;
};

// Adds the kind to the registry (an identifier already there is left as it was).
void RegisterUserReq(std::string_view id, std::string_view name, int32_t value);
const std::vector<tUserReqInfo>& RegisteredUserReqs();
// Empties the registry (the end of the run).
void ClearUserReqRegistry();

// Recalculates a limit that is recalculated on demand (flag 0x80); anything else stays.
void ReCalcLimit(tLimit* limit);

// Payload of "1X6DQ5W8J": may the parameter be deleted (mode 0) or changed (mode 1; its new
// name and type given), or is it unused (mode 2). The question to the user is asked at most
// once per round: Asked remembers that it was answered yes.
inline constexpr const char* kEvUserReqCanChange = "1X6DQ5W8J";
enum : uint16_t { kParamDelete = 0, kParamChange = 1, kParamUsed = 2 };
struct tEvent_CanChangeParam {
  std::string Name;
  std::string NewName;
  uint8_t NewType = 0;
  uint16_t Mode = kParamDelete;
  uint8_t Result = 1;
  uint8_t Asked = 0;
};
// Asks "<Удаляемый|Изменяемый> ...<tail>" once per round (OK and Cancel); whether to go on.
bool ConfirmParamChange(tEvent_CanChangeParam& e, const char* tail);

}  // namespace requests

#endif  // REQUESTS_REQ_API_H_
