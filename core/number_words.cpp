// Numbers in Russian words. Every text here is CP866 (the narrow literals compile to it).
#include "core/number_words.h"

#include <cmath>
#include <string_view>

#include "core/exceptions.h"

namespace core {

namespace {

// Writes an integer in words by cutting it into groups of three digits, from milliards down to
// units, and putting the order word after each group that is not zero. FullText and Real2AStr
// split a real number into a whole part and a rounded fraction, pass both through CountInText as
// integers and add the nouns. Word endings depend on the last two digits of a count, which
// PluralForm and Feminine look at.
constexpr const char* kOutOfRange = "Число слишком велико для записи прописью";

constexpr const char* kUnits[10] = {"",     "один",  "два",  "три",    "четыре",
                                    "пять", "шесть", "семь", "восемь", "девять"};
constexpr const char* kUnitsFeminine[3] = {"", "одна", "две"};
constexpr const char* kTeens[10] = {"десять",       "одиннадцать", "двенадцать",  "тринадцать",
                                    "четырнадцать", "пятнадцать",  "шестнадцать", "семнадцать",
                                    "восемнадцать", "девятнадцать"};
constexpr const char* kTens[10] = {
    "",          "",           "двадцать",  "тридцать",    "сорок",
    "пятьдесят", "шестьдесят", "семьдесят", "восемьдесят", "девяносто"};
constexpr const char* kHundreds[10] = {"",        "сто",      "двести",  "триста",    "четыреста",
                                       "пятьсот", "шестьсот", "семьсот", "восемьсот", "девятьсот"};
constexpr const char* kOrderNames[4][3] = {{"", "", ""},
                                           {"тысяча", "тысячи", "тысяч"},
                                           {"миллион", "миллиона", "миллионов"},
                                           {"миллиард", "миллиарда", "миллиардов"}};
// Indexed by the number of decimal places left.
constexpr const char* kDenominators[7] = {"",          "десят",   "сот", "тысячн", "десятитысячн",
                                          "стотысячн", "миллионн"};
// Indexed by decimal places like kDenominators; both tables end at 6, the limit Real2AStr sets for
// its digits.
constexpr int64_t kPowersOfTen[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// Blank table entries are skipped here, so callers can pass the word for a zero digit without
// getting a double space.
void AppendWord(std::string& out, std::string_view word) {
  if (word.empty()) return;
  if (!out.empty()) out += ' ';
  out += word;
}

// 0 for "один"-like counts, 1 for "два".."четыре", 2 for the many-form.
int PluralForm(int64_t n) {
  // Tested before the last digit, because 11 to 14 take the many-form although they end in 1 to 4:
  // 21 gives 0, 22 gives 1, but 12 gives 2.
  if (InSecTen(n)) return 2;
  switch (n % 10) {
    case 1:
      return 0;
    case 2:
    case 3:
    case 4:
      return 1;
    default:
      return 2;
  }
}

// Makes the trailing "один"/"два" of a count agree with a feminine noun after it.
std::string Feminine(std::string words, int64_t n) {
  const int64_t last = n % 10;
  if ((last != 1 && last != 2) || InSecTen(n)) return words;
  const std::string_view from = kUnits[last];
  if (words.size() >= from.size() &&
      words.compare(words.size() - from.size(), from.size(), from.data(), from.size()) == 0) {
    // Only the last word changes: for 42, "сорок два" becomes "сорок две". A count such as 12 has
    // already been returned unchanged above.
    words.replace(words.size() - from.size(), from.size(), kUnitsFeminine[last]);
  }
  return words;
}

// The whole part of a finite non-negative value, as a count the words can hold.
int64_t WholeCount(long double whole) {
  // The negated comparison also catches NaN, and it comes before the cast, since converting a
  // value that int64_t cannot hold is undefined.
  if (!(whole < static_cast<long double>(kNumberWordsLimit))) Raise(ELog(EError(kOutOfRange), 1));
  return static_cast<int64_t>(whole);
}

void CheckFinite(long double x) {
  if (!std::isfinite(x)) Raise(ELog(EError(kOutOfRange), 1));
}

}  // namespace

bool InSecTen(int64_t number) {
  const int64_t r = number % 100;
  return r >= 10 && r <= 19;
}

int GetOrd(int64_t number, int order) {
  if (order > 6) return 0;  // 1000^7 leaves int64 behind; every group there is 0
  int64_t divisor = 1;
  for (int i = 0; i < order; ++i) divisor *= 1000;
  // For 21002 and order 1 this is 21002 / 1000 % 1000 = 21. A negative number would give a
  // negative group, so CountInText removes the sign first.
  return static_cast<int>(number / divisor % 1000);
}

std::string GetSmallNum(int group, int order) {
  if (group < 0 || group > 999) Raise(ELog(EError(kOutOfRange), 1));
  std::string out;
  AppendWord(out, kHundreds[group / 100 % 10]);
  const int rest = group % 100;
  if (rest >= 10 && rest <= 19) {
    AppendWord(out, kTeens[rest - 10]);
    return out;
  }
  AppendWord(out, kTens[rest / 10]);
  const int unit = rest % 10;
  // Thousands are feminine in Russian, so 2 gives "две" for order 1 and "два" otherwise. The bound
  // on unit also keeps the index inside the three feminine entries.
  AppendWord(out, order == 1 && unit <= 2 ? kUnitsFeminine[unit] : kUnits[unit]);
  return out;
}

std::string GetName(int order, int group) {
  if (order <= 0 || order > 3) return {};
  return kOrderNames[order][PluralForm(group)];
}

std::string CountInText(int64_t n) {
  // The range is checked before the sign is turned, so -n cannot overflow, and the group for order
  // 3 stays within 999.
  if (n <= -kNumberWordsLimit || n >= kNumberWordsLimit) Raise(ELog(EError(kOutOfRange), 1));
  std::string out;
  if (n < 0) {
    out = "минус";
    n = -n;
  }
  bool written = false;
  for (int order = 3; order >= 0; --order) {
    const int group = GetOrd(n, order);
    // Skipping an empty group drops its order word too: 1000005 becomes "один миллион пять", with
    // no mention of thousands.
    if (group == 0) continue;
    AppendWord(out, GetSmallNum(group, order));
    AppendWord(out, GetName(order, group));
    written = true;
  }
  if (!written) return "ноль";
  return out;
}

std::string FullText(long double amount) {
  CheckFinite(amount);
  const bool negative = amount < 0;
  const long double a = std::fabs(amount);
  long double whole = std::trunc(a);
  // Halves go to even under the default rounding mode, as the kopecks of a printed sum must.
  long double kopecks = std::nearbyint((a - whole) * 100);
  if (kopecks >= 100) {  // 1.999 is two roubles, not one rouble and a hundred kopecks
    whole += 1;
    kopecks -= 100;
  }
  // Converted after the carry, so an amount whose kopecks round it up to the limit is refused as
  // well.
  const int64_t roubles = WholeCount(whole);
  const int64_t k = static_cast<int64_t>(kopecks);

  static constexpr const char* kRoubleEndings[3] = {"ь", "я", "ей"};
  static constexpr const char* kKopeckEndings[3] = {"йка", "йки", "ек"};
  std::string out = CountInText(roubles) + " рубл" + kRoubleEndings[PluralForm(roubles)];
  if (k != 0) out += " " + Feminine(CountInText(k), k) + " копе" + kKopeckEndings[PluralForm(k)];
  // The sign is added only if something other than zero was written, so -0.001 gives "ноль рублей"
  // without a minus.
  if (negative && (roubles != 0 || k != 0)) out = "минус " + out;
  return out;
}

std::string Real2AStr(int digits, long double number) {
  CheckFinite(number);
  if (digits > 6) digits = 6;
  if (digits < 0) digits = 0;
  const bool negative = number < 0;
  const long double a = std::fabs(number);
  long double whole = std::trunc(a);
  int64_t fraction = 0;
  if (digits > 0) {
    long double f = std::nearbyint((a - whole) * kPowersOfTen[digits]);
    if (f >= kPowersOfTen[digits]) {  // the fraction rounded up to a whole one
      whole += 1;
      f -= kPowersOfTen[digits];
    }
    fraction = static_cast<int64_t>(f);
    // Each dropped zero moves the denominator down one place: 3.25 with 4 digits gives 2500, then
    // 250 and 25 with 2 digits left, read as hundredths. A fraction of 0 runs digits down to 0,
    // and no fraction is written.
    while (digits > 0 && fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
  }
  const int64_t w = WholeCount(whole);
  std::string out = CountInText(w);
  if (digits > 0) {
    // The singular ending goes with counts ending in 1 but not 11: 0.21 ends in "сотая", 0.11 in
    // "сотых".
    const bool single = fraction % 10 == 1 && fraction % 100 != 11;
    out += " и " + Feminine(CountInText(fraction), fraction) + " " + kDenominators[digits] +
           (single ? "ая" : "ых");
  }
  if (negative && (w != 0 || digits > 0)) out = "минус " + out;
  return out;
}

}  // namespace core
