// The requests' own texts, by their string numbers: the texts of the logic operations (1056 to
// 1059), the kinds of limit (1168 + kind), the units (1178 + unit), the anchors (1200 + anchor
// for the start, 1206 + anchor for the end), the words before a value (1136 + operation) and
// the operations (1536 + operation), and the operations again in the request editor's order
// (1600 + position). InitRequests registers them as resource strings too.
#ifndef REQUESTS_TEXTS_H_
#define REQUESTS_TEXTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace requests {

inline constexpr uint32_t kStrLogicAnd = 1056;
inline constexpr uint32_t kStrLogicOr = 1057;
inline constexpr uint32_t kStrValueWord = 1136;
inline constexpr uint32_t kStrLimitKind = 1168;
inline constexpr uint32_t kStrUnit = 1178;
inline constexpr uint32_t kStrAnchorStart = 1200;
inline constexpr uint32_t kStrAnchorEnd = 1206;
inline constexpr uint32_t kStrOperation = 1536;
inline constexpr uint32_t kStrEditorOperation = 1600;

// Positions of the editor's operation list, from 1; the last position names an operation no
// condition has, and so has no text.
inline constexpr int kEditorPositions = 32;
// The position of an operation in the editor's list (0 for one it does not show), and the
// operation at a position (0 outside the list).
int op2st(int operation);
int st2op(int position);

// The text of a number; "" for a number without one.
const char* RequestText(uint32_t id);

// The request editor shows each limit's kind where its value word stands: while a scope lives
// (on this thread), the empty words before values are taken from its list in turn.
class tValueWordScope {
 public:
  explicit tValueWordScope(std::vector<std::string> words);
  ~tValueWordScope();
  tValueWordScope(const tValueWordScope&) = delete;
  tValueWordScope& operator=(const tValueWordScope&) = delete;

 private:
  std::vector<std::string> words_;
  size_t next_ = 0;
  tValueWordScope* previous_;
  friend const char* RequestText(uint32_t id);
};

void RegisterRequestTexts();
void UnregisterRequestTexts();

}  // namespace requests

#endif  // REQUESTS_TEXTS_H_
