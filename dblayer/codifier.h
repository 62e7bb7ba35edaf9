// Codifier tables: engine tables whose records form a tree by a hierarchical code (a field of
// code 21, one byte per level) and a one-byte service field holding the node's level and
// whether it has subordinates. tCode keeps the tree consistent through adds, changes (which
// move whole subtrees) and deletes, selects subtrees, and DefragCodes renumbers without gaps.
//
// Service byte: a node without subordinates holds its level (0..126); an owner holds 255 minus
// its level, 127 for an owner at level 0. So 0..126 are non-owners and 127..253 owners.
//
// Stream form of tCode (type 328): the tTabSelect form, then an empty versioned block (FA 00
// 05 00 FB); loading accepts the form without the block.
#ifndef DBLAYER_CODIFIER_H_
#define DBLAYER_CODIFIER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/dbms.h"
#include "dblayer/tab_select.h"

namespace dblayer {

inline constexpr int16_t kIdCode = 328;  // on disk, never renumber
// The field flag that marks the service field (and, with a unique code field, a codifier).
inline constexpr uint32_t kFieldCodeService = 0x20000;
inline constexpr uint8_t kTableKindCodifier = 4;

// Subordinate flags.
inline constexpr uint8_t kSubNonOwners = 1;
inline constexpr uint8_t kSubNextLevel = 2;
inline constexpr uint8_t kSubWithSelf = 4;

uint8_t sgSet(int level, bool owner);
int sgLevel(uint8_t value);
inline bool sgIsOwner(uint8_t value) { return value > 126; }

bool IsCodeSub(const TSubSchema& table);

class tCode : public tTabSelect {
  VT_CLASS(tCode)
 public:
  tCode() = default;
  // Raises the system's EError when the table lacks the code or the service field.
  tCode(tIARecord* record, engine::tTableHandle handle);

  int16_t StoreID() const override { return kIdCode; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  uint8_t WhatData() override { return 4; }
  // Adds the record in the buffer with its service byte, making its parent an owner.
  int32_t AddDomain() override;
  // Moves the record's subtree to the code in the buffer, then writes the record.
  void EditDomain(int32_t position) override;
  // Deletes one node without subordinates; a whole selection or an owner is refused.
  void DoAbsDeleteRec(int32_t number) override;

  int16_t CodeNumber() const { return code_field_; }
  std::string CodeName();
  int16_t ServiceNumber() const { return service_field_; }
  std::string ServiceName();
  uint8_t CodeLength() const { return code_len_; }

  // Selects subordinates of `code` (flags: kSubNonOwners, kSubNextLevel, kSubWithSelf) by the
  // selection mode.
  void Subordinate(uint8_t mode, uint8_t flags, const uint8_t* code);
  // Brings the owner flag of the code (or of its parent) up to date: kind 1 no subordinates,
  // 2 some, 0 counted. A missing record of a non-empty code raises.
  bool FreshCSB(const uint8_t* code, bool use_owner, int kind);

  // A new codifier over every record of the same table; the caller owns it.
  tCode* NewAllRecords();
  // The buffer's code (CodeLen bytes).
  std::vector<uint8_t> BufferCode();

 private:
  void FindFields();

  int16_t code_field_ = 0;
  int16_t service_field_ = 0;
  uint8_t code_len_ = 0;
};

// Selects the subtree of `code` on the field (closed key range) by the mode.
void GetHeirs(TTabSelect1* table, int field, uint8_t mode, const uint8_t* code, bool with_self);
// Moves the stored record's subtree to the code in the codifier's buffer; true when the
// record may be written.
bool MoveTree(tCode* codifier, int32_t number);
// Renumbers the codes of the named codifier table of the database without gaps.
void DefragCodes(tASubd* database, std::string_view table_name);

class tCodeHandler : public TZnHandler {
  VT_CLASS(tCodeHandler)
 public:
  explicit tCodeHandler(TSubSchema* schema) : TZnHandler(schema) {}

 protected:
  TAZnTable* NewSelectionTable(tIARecord* record) override;
};

// The handler factory put in front of the one installed before: codifiers get a tCodeHandler.
tAHandler* GetCodeHandler(TSubSchema& table);
// Registers tCode for object streams and installs the factory (once).
void InitCodifier();

}  // namespace dblayer

#endif  // DBLAYER_CODIFIER_H_
