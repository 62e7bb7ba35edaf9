// Numbers in Russian words for printed documents: integers, sums of money in roubles and
// kopecks, and real numbers with their decimal fraction. All texts are CP866.
#ifndef CORE_NUMBER_WORDS_H_
#define CORE_NUMBER_WORDS_H_

#include <cstdint>
#include <string>

namespace core {

// Written numbers reach the milliards: |n| must stay below 10^12.
inline constexpr int64_t kNumberWordsLimit = 1'000'000'000'000;

// n in words ("ноль" for 0, "минус ..." below 0). Raises EError when |n| >= kNumberWordsLimit.
std::string CountInText(int64_t n);

// The group of three digits of n for `order` 0 to 3 (units, thousands, millions, milliards).
int GetOrd(int64_t number, int order);

// A group 0..999 in words, feminine for order 1 (thousands); empty for 0.
std::string GetSmallNum(int group, int order);

// The order word agreeing with the group ("тысяча", "миллиона", ...); empty for order 0.
std::string GetName(int order, int group);

// Whether number mod 100 is 10..19, where Russian takes the many-form.
bool InSecTen(int64_t number);

// A sum of money: roubles, then kopecks when there are any. Raises EError for an amount that
// is not finite or whose roubles reach kNumberWordsLimit.
std::string FullText(long double amount);

// number in words with its fraction to at most `digits` (0..6) decimal places, trailing zeros
// dropped ("три и двадцать пять сотых"). Raises EError as FullText does.
std::string Real2AStr(int digits, long double number);

}  // namespace core

#endif  // CORE_NUMBER_WORDS_H_
