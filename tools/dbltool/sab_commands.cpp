// dbltool open's search results: selections by a condition on a table's search result and
// aggregates over it, shown as the count and the first field of each selected record.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/format.h"
#include "dblayer/dblayer.h"
#include "dblayer/db_api.h"
#include "tools/dbltool/commands.h"
#include "tools/dbltool/session.h"

namespace dbltool {

using namespace dblayer;

namespace {

// "COUNT: first field of each row".
std::string Rows(TSubd* db, tSAB& sab, const std::string& name) {
  // The handler may be null. The table is then null too, the cast gives null, and one check covers
  // both that case and a table of another class.
  tAHandler* h = db->SubSchemaOpen(name);
  core::Owned<tTable> table(h != nullptr ? h->GetNotVirtTable() : nullptr);
  auto* z = dynamic_cast<TAZnTable*>(table.get());
  if (z == nullptr) throw std::runtime_error("no engine table " + name);
  FilterTable(&sab, z);
  // The count comes from the search result, while the rows are read from the table after the
  // result is applied to it. Records are numbered from 1.
  std::string text = std::to_string(sab.ItemNum()) + ":";
  for (int32_t i = 1; i <= z->tItemNum(); ++i) {
    z->ItemGet(i);
    text += " " + FieldText(*z->Rec(), 1);
  }
  return text;
}

// The typed value as the field's stored bytes, zero-padded; "-" none.
std::vector<uint8_t> Value(tSAB& sab, int field, int condition, const std::string& typed) {
  // At least 4 bytes, so that the number form fits even a one-byte field, plus room for typed text
  // longer than the field. A 2-byte field and "abc" give 4 + 2 + 3 = 9 bytes.
  std::vector<uint8_t> v(std::max<size_t>(FieldLength(&sab, field), 4) + 2 + typed.size(), 0);
  if (typed == "-") return v;
  const std::string text = Arg(typed);
  const uint8_t type = FieldType(&sab, field) & 0x7F;
  // These conditions, and field 0, take a 32-bit number whatever the field's type. Base 0 accepts
  // prefixes: "0x10" is 16 and "010" is 8.
  if (condition == 25 || condition == 26 || field == 0) {
    const auto n = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    std::memcpy(v.data(), &n, 4);
  } else if ((condition >= 13 && condition <= 14) || condition == 28 || condition == 30 ||
             type == ftAsciz || type == ftMemo) {
    std::memcpy(v.data(), text.data(), text.size());
  } else {
    // A record of this one field does the conversion from text to stored bytes. The field is
    // number 1 there, whatever its number in the table.
    core::Owned<tRecord> r(CreatePartDBRec(&sab, {field}));
    std::vector<uint8_t> area(r->AreaLen() + 1, 0);
    r->SetData(area.data());
    SetFieldText(*r, r->FieldName(1) + "=" + typed);
    r->GetField(1, v.data());
  }
  return v;
}

// The type must be that of the aggregate, not of the field. Each numeric copy is bounded by the
// size of out, and the bytes it doesn't reach stay zero.
std::string Aggregate(const std::vector<uint8_t>& out, uint8_t type) {
  switch (type) {
    case ftLongInt: {
      int32_t n = 0;
      std::memcpy(&n, out.data(), std::min<size_t>(out.size(), 4));
      return std::to_string(n);
    }
    case ftComp: {  // a sum of whole numbers
      int64_t n = 0;
      std::memcpy(&n, out.data(), std::min<size_t>(out.size(), 8));
      return std::to_string(n);
    }
    case ftDouble: {
      double d = 0;
      std::memcpy(&d, out.data(), std::min<size_t>(out.size(), 8));
      return core::Format("%.4f", d);
    }
    case ftExtended: {
      // The stored value takes 10 bytes, so long double must have the x87 layout here. It is
      // narrowed to double only for printing.
      long double d = 0;
      std::memcpy(&d, out.data(), std::min<size_t>(out.size(), 10));
      return core::Format("%.4f", static_cast<double>(d));
    }
    default: {
      std::string text = ValueToText(type, out.data(), 40, 0);
      // Text of spaces only gives npos, and npos + 1 is 0, so everything is erased. The min on the
      // next line then keeps that empty text valid.
      text.erase(text.find_last_not_of(' ') + 1);
      text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
      return text;
    }
  }
}

}  // namespace

tSAB& Session::SabResult(const std::string& name) {
  // Names that fold alike share one entry. If the table can't be opened, the entry stays null and
  // the next command tries again.
  core::Owned<tSAB>& r = sab_results_[FoldName(name)];
  if (r == nullptr) r.reset(GetRelTableFromName(db_, name));
  if (r == nullptr) throw std::runtime_error("no engine table " + name);
  return *r;
}

bool Session::Sab(const std::string& table, const Args& rest) {
  // Dropping the stored result makes SabResult build a new one over the whole table, which undoes
  // the selections made in place so far.
  if (rest.size() == 1 && rest[0] == "reset") {
    sab_results_.erase(FoldName(table));
    Print("sab " + Rows(db_, SabResult(table), table));
    return true;
  }
  if (rest.size() >= 3) {
    tSAB& sab = SabResult(table);
    std::vector<std::string> words = rest;
    int operation = 1;
    // The option is recognised only as the last two words: "13 NAME A --op 2" leaves three words
    // and operation 2.
    if (words.size() >= 2 && words[words.size() - 2] == "--op") {
      operation = std::atoi(words.back().c_str());
      words.resize(words.size() - 2);
    }
    const int condition = std::atoi(words[0].c_str());
    const std::string field_name = Arg(words[1]);
    const int field = field_name == "0" ? 0 : FieldNum(&sab, field_name);
    if (field < 0 || field == kNoField) throw std::runtime_error("no field " + words[1]);
    const std::vector<uint8_t> first = Value(sab, field, condition, words[2]);
    // A missing second value becomes "-", a zeroed buffer, so Select gets a valid pointer for both
    // values.
    std::vector<uint8_t> second = Value(sab, field, condition, words.size() > 3 ? words[3] : "-");
    // Here the second value is a single byte given as a number, not field text; 300 would be cut
    // to 44.
    if (condition == 28 && words.size() > 3) second.assign(1, static_cast<uint8_t>(std::atoi(words[3].c_str())));
    // The qualifier is needed: inside Session the plain name finds the member Select.
    tSAB* answer = dblayer::Select(&sab, operation, condition, field, first.data(), second.data());
    // A separate answer is owned here and freed after printing, and the stored result remains the
    // one later commands use. Otherwise the stored result itself is the answer, and the next
    // command starts from it.
    if (answer != &sab) {
      core::Owned<tSAB> free(answer);
      Print("sab new " + Rows(db_, *answer, table) + " source " + std::to_string(sab.ItemNum()));
    } else {
      Print("sab " + Rows(db_, sab, table));
    }
    return true;
  }
  return false;
}

bool Session::Fun(const std::string& table, const Args& rest) {
  tSAB& sab = SabResult(table);
  const int field = FieldNum(&sab, Arg(rest[0]));
  const int function = std::atoi(rest[1].c_str());
  std::vector<uint8_t> out;
  FieldFun(&sab, field, function, out);
  // An aggregate's type can differ from its field's, so it is worked out from both the field type
  // and the function before the bytes are decoded.
  Print("fun " + Aggregate(out, FieldFunType(FieldType(&sab, field), function)));
  return true;
}

}  // namespace dbltool
