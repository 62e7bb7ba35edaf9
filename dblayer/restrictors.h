// Standing conditions of a selection table: re-applied, in the order they were added, each
// time the table re-reads its records after a change made elsewhere. A one-value restrictor
// narrows, widens or removes by one comparison of one field.
//
// Kind words: restrictor 128; a restrictor that follows another table has kind bit 0.
#ifndef DBLAYER_RESTRICTORS_H_
#define DBLAYER_RESTRICTORS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/named_events.h"
#include "core/subjects.h"

namespace dblayer {

inline constexpr uint16_t kKindRestrictor = 128;

class TTabSelect1;
class tTable;

class TAbsRestrictor : public core::tSubject {
  VT_CLASS(TAbsRestrictor)
 public:
  explicit TAbsRestrictor(uint16_t kind = kKindRestrictor) : tSubject(kind) {}
  virtual void DoRestrict(TTabSelect1* table);
  // A copy over `table`; none when this restrictor cannot be copied.
  virtual TAbsRestrictor* CopyRestrict(TTabSelect1* table);
  // For a restrictor that follows another table: whether that table changed (and forget it).
  virtual bool FollowedChanged() { return false; }
};

// The restrictor list of one table.
class tResMaster : public core::tMaster {
  VT_CLASS(tResMaster)
 public:
  explicit tResMaster(TTabSelect1* owner) : tMaster(0), owner_(owner) {}
  TTabSelect1* Owner() const { return owner_; }
  void Add(TAbsRestrictor* restrictor) { Insert(restrictor); }
  void DoAllRestrict(TTabSelect1* table);
  // A new list for `table` (the owner when none) with a copy of each restrictor; false and no
  // list when one cannot be copied.
  bool CopyAllRestrict(tResMaster*& copy, TTabSelect1* table = nullptr);
  std::vector<TAbsRestrictor*> Restrictors() const;

 private:
  TTabSelect1* owner_;
};

class tFieldRestrictor : public TAbsRestrictor {
  VT_CLASS(tFieldRestrictor)
 public:
  // A field number of 0 or less raises the logged EError.
  tFieldRestrictor(TTabSelect1* table, int field, uint8_t mode);
  uint8_t Mode() const { return mode_; }
  int Field() const { return field_; }
  const std::string& FieldName() const { return field_name_; }
  const std::string& TableName() const { return table_name_; }
  uint16_t FieldLength() const { return field_length_; }

 protected:
  uint8_t mode_;
  std::string table_name_;  // 8 characters
  int16_t field_;
  std::string field_name_;  // 10 characters
  uint8_t field_type_ = 0;
  uint16_t field_length_ = 0;
};

class tOneLimit : public tFieldRestrictor {
  VT_CLASS(tOneLimit)
 public:
  tOneLimit(TTabSelect1* table, const void* value, int field, uint8_t kind, uint8_t mode);
  void SetLLimit(const void* value);
  const std::vector<uint8_t>& Value() const { return value_; }
  uint8_t Kind() const { return kind_; }
  void DoRestrict(TTabSelect1* table) override;
  TAbsRestrictor* CopyRestrict(TTabSelect1* table) override;

 private:
  uint8_t kind_;
  std::vector<uint8_t> value_;
};

// A one-value restrictor whose value is a field of another table's current record: the table
// it belongs to shows the records that go with the followed table's record, and filters
// again whenever the followed table reports a change. Forgets a followed table that closes.
class tFollowLimit : public tOneLimit {
  VT_CLASS(tFollowLimit)
 public:
  tFollowLimit(TTabSelect1* table, int field, uint8_t kind, uint8_t mode, tTable* followed,
               int followed_field);
  void Done() override;
  ~tFollowLimit() override;
  void DoRestrict(TTabSelect1* table) override;
  TAbsRestrictor* CopyRestrict(TTabSelect1* table) override;
  bool FollowedChanged() override;
  tTable* Followed() const { return followed_; }

 private:
  void FollowedClosed(core::tEventCall& call);
  void Unfollow();

  tTable* followed_;
  int followed_field_;
};

}  // namespace dblayer

#endif  // DBLAYER_RESTRICTORS_H_
