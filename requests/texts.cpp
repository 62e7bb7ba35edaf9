// The requests' own texts.
#include "requests/texts.h"

#include <string>
#include <utility>
#include <vector>

#include "core/core.h"

namespace requests {

namespace {

// Keeps the texts by number and offers them two ways: RequestText looks one up directly, and
// RegisterRequestTexts hands the whole list to core. The editor's numbers are not in the table but
// are derived from the operations' texts through kEditorOrder. A tValueWordScope, linked into a
// per-thread chain, makes RequestText fill the empty value words from its own list.
const std::pair<uint32_t, const char*> kTexts[] = {
    {1056, "все условия выполнены"},
    {1057, "хотя бы одно из условий выполнено"},
    {1058, "не все условия выполнены"},
    {1059, "ни одно из условий не выполнено"},
    {1168, "значение"},
    {1169, "относительное значение"},
    {1170, "формула"},
    {1171, "параметр запроса"},
    {1172, "поле из связи"},
    {1173, "параметр"},
    {1178, "лет(год(а))"},
    {1179, "месяц(ев(а))"},
    {1180, "день(ей(я))"},
    {1181, "квартал(ов(а))"},
    {1182, "декад(у(ы))"},
    {1183, "недель(ю(и))"},
    {1200, "начало года"},
    {1201, "начало месяца"},
    {1202, "сегодня"},
    {1203, "начало квартала"},
    {1204, "начало декады"},
    {1205, "начало недели"},
    {1206, "конец года"},
    {1207, "конец месяца"},
    {1208, "завтра"},
    {1209, "конец квартала"},
    {1210, "конец декады"},
    {1211, "конец недели"},
    {1537, "между (без границ)"},
    {1538, "равно"},
    {1539, "больше"},
    {1540, "больше или равно"},
    {1541, "между"},
    {1542, "меньше"},
    {1543, "меньше или равно"},
    {1544, "не лежит между (с границами)"},
    {1545, "не равно"},
    {1546, "не больше"},
    {1547, "не лежит между (без границ)"},
    {1548, "не меньше"},
    {1549, "совпадает (с уч. рег.)"},
    {1550, "совпадает (без уч. рег.)"},
    {1551, "подчинено"},
    {1552, "подчинено или равно"},
    {1553, "лист"},
    {1554, "лист или равно"},
    {1555, "подчиненно непосредственно"},
    {1556, "подчиненно непосредственно или равно"},
    {1557, "в списке"},
    {1558, "не входит в список"},
    {1559, "присутствует"},
    {1560, "отсутствует"},
    {1561, "повторяется"},
    {1562, "не повторяется"},
    {1563, "условие пользователя"},
    {1564, "созвучно"},
    {1565, "уникально(ы)"},
    {1566, "ОСК созвучно"},
    {1567, "минимально"},
    {1568, "максимально"},
};

// The operations in the order the request editor lists them.
constexpr int kEditorOrder[kEditorPositions] = {2,  9,  4,  7,  5,  13, 14, 28, 15, 19, 17,
                                                23, 21, 25, 1,  3,  6,  8,  10, 11, 12, 16,
                                                18, 20, 24, 22, 26, 29, 30, 31, 32, 33};

// The words before a value (1136 + operation) stay empty until they are worded; the last
// operation's would be the first kind name, which keeps its own text.
constexpr uint32_t kFirstValueWord = kStrValueWord + 1;
// The range is 1137 to 1167, that is operations 1 to 31.
constexpr uint32_t kLastValueWord = kStrLimitKind - 1;

// Returns an empty string, never null, so callers may test the first character straight away.
const char* OwnText(uint32_t id) {
  for (const auto& [number, text] : kTexts)
    if (number == id) return text;
  return "";
}

// Every number with its text, the derived ones included.
std::vector<std::pair<uint32_t, const char*>> AllTexts() {
  std::vector<std::pair<uint32_t, const char*>> all(std::begin(kTexts), std::end(kTexts));
  for (uint32_t id = kFirstValueWord; id <= kLastValueWord; ++id) all.emplace_back(id, "");
  for (int p = 1; p <= kEditorPositions; ++p) {
    // Position 1 holds operation 2, so 1601 gets the text of 1538. Position 32 holds operation 33,
    // whose number 1569 has no text, and is left out.
    const char* text = OwnText(kStrOperation + static_cast<uint32_t>(kEditorOrder[p - 1]));
    if (*text != 0) all.emplace_back(kStrEditorOperation + static_cast<uint32_t>(p), text);
  }
  return all;
}

}  // namespace

// Operation 9 gives 2; operation 27 is not in the order and gives 0.
int op2st(int operation) {
  for (int p = 1; p <= kEditorPositions; ++p)
    if (kEditorOrder[p - 1] == operation) return p;
  return 0;
}

int st2op(int position) {
  return position >= 1 && position <= kEditorPositions ? kEditorOrder[position - 1] : 0;
}

// The innermost living scope of this thread, or null.
static thread_local tValueWordScope* g_word_scope = nullptr;

tValueWordScope::tValueWordScope(std::vector<std::string> words)
    : words_(std::move(words)), previous_(g_word_scope) {
  g_word_scope = this;
}

// Puts back the enclosing scope, so nested scopes must end in the reverse order of their creation.
tValueWordScope::~tValueWordScope() { g_word_scope = previous_; }

// Inside a scope the number does not choose the word, only the order of calls does: with two
// words, a third call falls through to the empty text. A word's pointer belongs to the scope and
// must not be used after it ends.
const char* RequestText(uint32_t id) {
  if (g_word_scope != nullptr && id >= kFirstValueWord && id <= kLastValueWord && *OwnText(id) == 0 &&
      g_word_scope->next_ < g_word_scope->words_.size())
    return g_word_scope->words_[g_word_scope->next_++].c_str();
  // 1602 is position 2, operation 9, and so the text of 1545.
  if (id > kStrEditorOperation && id <= kStrEditorOperation + kEditorPositions)
    return OwnText(kStrOperation + static_cast<uint32_t>(st2op(static_cast<int>(id - kStrEditorOperation))));
  return OwnText(id);
}

void RegisterRequestTexts() {
  // The pointers are to string literals, so they stay valid after this temporary list is gone.
  for (const auto& [number, text] : AllTexts()) core::RegisterResString(number, text);
}

void UnregisterRequestTexts() {
  // Rebuilding the same list withdraws exactly the numbers that were registered.
  for (const auto& [number, text] : AllTexts()) core::UnregisterResString(number);
}

}  // namespace requests
