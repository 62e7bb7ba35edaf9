// The report-form model: the form body (tFSCol) with its lines (tFFStr) of typed fields
// (tARField and its fourteen classes) and its node tree (tFDCollection of tFDItem) over
// requests, with the parameter record of the form.
//
// Ownership: a collection owns its items. Every other link watches the linked object's close
// event: a dependent link (a node's Owner, a node field's SrcNode, a total's GrpNode, a part's
// SrcField) makes the linking object free itself with the linked one; a reference link
// (ManNode, CENode) is only cleared. So deleting a node deletes its subtree and every field
// that takes its data from it, while a field it only managed stays without a managing node.
//
// Stream type numbers and stored layouts are drawn in reportwriter/rwf_format.h.
#ifndef REPORTWRITER_RWF_MODEL_H_
#define REPORTWRITER_RWF_MODEL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/collections.h"
#include "core/named_events.h"
#include "core/sobject.h"
#include "dblayer/dblayer.h"

namespace requests {
class tRootReq;
}

namespace reportwriter {

class tFDCollection;
class tFFStr;
void LoadOldParents(core::tStream& stream, tFDCollection& nodes, uint16_t version);
class tFSCol;

// Node flags.
inline constexpr uint16_t kNodeOuterLimit = 0x10;   // takes an outside record set
inline constexpr uint16_t kNodeOuterSort = 0x20;    // takes an outside sort order
inline constexpr uint16_t kNodeChangingParam = 0x1000;
inline constexpr uint16_t kNodeMismatch = 0x2000;   // did not match the database when read
// Link kinds of a node to its parent (request operations); 0: an alternative node.
inline constexpr uint8_t kLinkAlternative = 0;
inline constexpr uint8_t kLinkEqual = 2;

// Form options.
inline constexpr uint16_t kOptOneRecord = 1;
inline constexpr uint16_t kOptPagingByForm = 2;
inline constexpr uint16_t kOptGraphicPreview = 4;

// Line kinds.
enum : uint8_t {
  kStrBody = 0,
  kStrCondBody = 1,
  kStrPageHeader = 2,
  kStrPageFooter = 3,
  kStrFormHeader = 4,
  kStrFormFooter = 5,
  kStrTableHeader = 6,
};

// When a field gets new data.
enum : uint8_t { kManOnPrint = 0, kManOnSetChange = 1, kManOnRecChange = 2, kManAfterAll = 3 };

// Font flags.
inline constexpr uint16_t kFontKeep = 0x1000;
inline constexpr uint16_t kFontNamed = 0x2000;

// Print flags the model itself sets.
inline constexpr uint32_t kPfInWords = 0x2000;
inline constexpr uint32_t kPfNoCutBottom = 0x100;
inline constexpr uint32_t kPfOverflowMark = 0x40000000;

// Totals.
enum : uint8_t { kTotCount = 1, kTotSum = 2, kTotAverage = 3, kTotMax = 4, kTotMin = 5, kTotDistinct = 6 };

// The technical parameters every form has.
inline constexpr const char* kParFirstPage = "НомПервСтр";
inline constexpr const char* kParCurrentPage = "НомТекСтр";
// Bit of a parameter whose value changes during a run.
inline constexpr uint32_t kSpecChanging = 0x2000000;
bool TechnicalField(std::string_view name);

// One report node.
class tFDItem : public core::tSObject {
  VT_CLASS(tFDItem)
 public:
  tFDItem() = default;
  // Takes the path over; the node's table is the path's last table.
  tFDItem(tFDItem* parent, dblayer::PTransInfo path);
  // Leaves its collection, frees its path, sort fields and request.
  void Done() override;

  int16_t StoreID() const override;
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  tFDItem* Owner() const { return owner_; }
  // Also makes the parent's collection the node's.
  void SetOwner(tFDItem* parent);
  tFDCollection* Collection() const { return collection_; }
  void SetCollection(tFDCollection* collection) { collection_ = collection; }
  dblayer::tTransInfo* TransInfo() const { return trans_info_.get(); }
  // Takes the path over; the table follows it.
  void SetTransInfo(dblayer::PTransInfo path);
  dblayer::TSubSchema* Table() const { return table_; }
  requests::tRootReq* Request() const { return request_; }
  // Takes the request over, freeing the former.
  void SetRequest(requests::tRootReq* request);
  dblayer::tFieldList* SortFields() const { return sort_fields_.get(); }
  void SetSortFields(dblayer::PFieldList fields) { sort_fields_ = std::move(fields); }
  // The display name: "name : " before the path's name, the table's title or "База данных".
  std::string GetVName() const;
  // The number of ancestors above the node.
  int Depth() const;
  // Puts the close handler on the owner (after a graph was read).
  void WatchLinks();

  uint16_t Flags = 0;
  uint8_t LinkKind = kLinkEqual;
  std::string Name;
  int16_t RecUses = 0, SetUses = 0, TotalUses = 0;
  core::tSObject* DataState = nullptr;  // the executor's; not owned here

 private:
  void LoadCurrent(core::tStream& stream, uint16_t version);
  void CompatibleLoad(core::tStream& stream, uint16_t version);

  friend class tFDCollection;
  friend void LoadOldParents(core::tStream& stream, tFDCollection& nodes, uint16_t version);
  tFDItem* owner_ = nullptr;
  bool watching_ = true;  // the owner's close handler is in place
  tFDCollection* collection_ = nullptr;
  dblayer::PTransInfo trans_info_;
  dblayer::TSubSchema* table_ = nullptr;
  requests::tRootReq* request_ = nullptr;  // owned
  dblayer::PFieldList sort_fields_;
};

// The node collection; item 0 is the root and parents come before their children.
class tFDCollection : public core::tCollection {
  VT_CLASS(tFDCollection)
 public:
  const core::TMetaClass* ItemClass() const override;
  tFDCollection() : core::tCollection(8, 8) {}
  // One root over the table (none: a form without a database description), and the
  // technical parameters.
  explicit tFDCollection(dblayer::TSubSchema* table);
  // Frees the nodes from the last (children before parents), then the parameter record.
  void Done() override;

  int16_t StoreID() const override;
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  tFDItem* Node(int i) const { return static_cast<tFDItem*>(At(i)); }
  int IndexOfNode(const tFDItem* node) const;
  dblayer::tMemRecord* Params() const { return params_; }
  // Takes the record over, freeing the former.
  void SetParams(dblayer::tMemRecord* record);
  // Adds "НомПервСтр" and "НомТекСтр" unless there or the record is no memory record.
  void InsertTechFields();
  // Inserts the node after its parent's last descendant (at the end without a parent).
  void InsertNode(tFDItem* node);

  bool Running = false;  // a run has started (asked by the parameter provider)
  // A stored graph whose node links broke the tree (cleared when the graph was read).
  bool Damaged = false;

 private:
  void hnd_GraphLoaded(core::tEventCall& call);

  dblayer::tMemRecord* params_ = nullptr;  // owned
};

// The field font.
struct tFieldFont {
  uint16_t Flags = kFontKeep;
  std::string Name;
  long double Interval = 0;
  std::string Color;
};

// The abstract report field.
class tARField : public core::tSObject {
  VT_CLASS(tARField)
 public:
  tARField() = default;
  // Leaves its line and its links.
  void Done() override;

  int16_t StoreID() const override;
  // The block holds the common members and the class's additions.
  void Store(core::tStream& stream) final;
  void Load(core::tStream& stream) final;

  // A new field of the same class with the same stored members and links (no line).
  virtual tARField* CopyInstance() const = 0;
  virtual std::string GetAsStr() const = 0;
  // Counts the field's uses of nodes (SetNFlags).
  virtual void SetUseCount();
  virtual std::string FieldTypeName() const = 0;

  tFFStr* OwnStr() const { return own_str_; }
  void SetOwnStr(tFFStr* line) { own_str_ = line; }
  tFDItem* ManNode() const { return man_node_; }
  void SetManNode(tFDItem* node);
  tFDItem* CENode() const { return ce_node_; }
  void SetCENode(tFDItem* node);
  // The managing kind as it is written: 0 without a managing node.
  uint8_t StoredManKind() const { return man_node_ != nullptr ? ManKind : 0; }

  uint8_t PosKind = 0;
  int32_t OffsetX = 0, OffsetY = 0;
  uint8_t KeepPos = 0;
  int32_t PicWidth = 0, PicHeight = 0;
  std::string Name;
  uint8_t Width = 1;
  uint8_t Decimals = 0;
  uint32_t PrintFlags = 0;
  uint8_t WordWrap = 0;
  tFieldFont Font;
  uint8_t ManKind = kManOnPrint;
  std::string CEField;
  std::string Condition;
  uint8_t CondMode = 0;
  core::tSObject* DataState = nullptr;  // the executor's; not owned here

 protected:
  // The class's stored additions, after the common members, inside the same block.
  virtual void StoreAdd(core::tStream&) {}
  virtual void LoadAdd(core::tStream&) {}
  // Copies the common members and links into `copy`.
  void CopyTo(tARField& copy) const;
  // A dependent link: the field dies with the node or field it points at.
  template <class T>
  void SetDependent(T*& slot, T* object);
  // The objects the field's dependent links point at.
  virtual void Dependents(std::vector<core::TObject*>&) const {}
  // A field read from a stream holds its dependent links unwatched until its graph is read.
  bool watching_ = true;

 private:
  friend class tFSCol;
  // Puts the close handlers of the links in place (after a graph was read).
  void WatchLinks();
  void Unwatch(core::TObject* old);
  // A reference link: cleared when its node goes.
  void SetRef(tFDItem*& slot, tFDItem* node);
  void hnd_RefClosed(core::tEventCall& call);

  tFFStr* own_str_ = nullptr;
  tFDItem* man_node_ = nullptr;
  tFDItem* ce_node_ = nullptr;
};

class tRFNull : public tARField {
  VT_CLASS(tRFNull)
 public:
  tARField* CopyInstance() const override;
  std::string GetAsStr() const override { return {}; }
  std::string FieldTypeName() const override;
};

class tARFStr : public tARField {
  VT_CLASS(tARFStr)
 public:
  std::string GetAsStr() const override { return Text; }
  std::string Text;

 protected:
  void StoreAdd(core::tStream& stream) override;
  void LoadAdd(core::tStream& stream) override;
};

#define VT_RW_STR_FIELD(Name)                         \
  class Name : public tARFStr {                       \
    VT_CLASS(Name)                                    \
   public:                                            \
    tARField* CopyInstance() const override;          \
    std::string GetAsStr() const override;            \
    std::string FieldTypeName() const override;       \
  };
VT_RW_STR_FIELD(tRFStr)
VT_RW_STR_FIELD(tRFParam)
VT_RW_STR_FIELD(tRFCalc)
VT_RW_STR_FIELD(tRFException)
VT_RW_STR_FIELD(tRFPicture)
#undef VT_RW_STR_FIELD

class tARFNode : public tARField {
  VT_CLASS(tARFNode)
 public:
  tFDItem* SrcNode() const { return src_node_; }
  void SetSrcNode(tFDItem* node) { SetDependent(src_node_, node); }
  // The node's name, or its table's title.
  std::string SrcNodeName() const;

 protected:
  void StoreAdd(core::tStream& stream) override;
  void LoadAdd(core::tStream& stream) override;
  void Dependents(std::vector<core::TObject*>& out) const override { out.push_back(src_node_); }

 private:
  tFDItem* src_node_ = nullptr;
};

class tRFNumber : public tARFNode {
  VT_CLASS(tRFNumber)
 public:
  tARField* CopyInstance() const override;
  std::string GetAsStr() const override;
  std::string FieldTypeName() const override;
  void SetUseCount() override;
};

class tRFReport : public tARFNode {
  VT_CLASS(tRFReport)
 public:
  tARField* CopyInstance() const override;
  std::string GetAsStr() const override;
  std::string FieldTypeName() const override;
  void SetUseCount() override;
  std::string ReportName;
  uint8_t PerList = 0;

 protected:
  void StoreAdd(core::tStream& stream) override;
  void LoadAdd(core::tStream& stream) override;
};

class tARFDBField : public tARFNode {
  VT_CLASS(tARFDBField)
 public:
  std::string DBField;

 protected:
  void StoreAdd(core::tStream& stream) override;
  void LoadAdd(core::tStream& stream) override;
  // The title of DBField in the source node's table ("Фото" and unknown names as they are).
  std::string DBFieldTitle() const;
};

class tRFShName : public tARFDBField {
  VT_CLASS(tRFShName)
 public:
  tARField* CopyInstance() const override;
  std::string GetAsStr() const override { return DBField; }
  std::string FieldTypeName() const override;
};

class tRFFlName : public tARFDBField {
  VT_CLASS(tRFFlName)
 public:
  tARField* CopyInstance() const override;
  std::string GetAsStr() const override { return DBFieldTitle(); }
  std::string FieldTypeName() const override;
};

class tRFValue : public tARFDBField {
  VT_CLASS(tRFValue)
 public:
  tARField* CopyInstance() const override;
  std::string GetAsStr() const override;
  std::string FieldTypeName() const override;
  void SetUseCount() override;
};

class tRFGroupTotal : public tARFDBField {
  VT_CLASS(tRFGroupTotal)
 public:
  tARField* CopyInstance() const override;
  std::string GetAsStr() const override;
  std::string FieldTypeName() const override;
  void SetUseCount() override;
  tFDItem* GrpNode() const { return grp_node_; }
  void SetGrpNode(tFDItem* node) { SetDependent(grp_node_, node); }
  uint8_t TotalKind = kTotCount;

 protected:
  void StoreAdd(core::tStream& stream) override;
  void LoadAdd(core::tStream& stream) override;
  void Dependents(std::vector<core::TObject*>& out) const override {
    tARFNode::Dependents(out);
    out.push_back(grp_node_);
  }

 private:
  tFDItem* grp_node_ = nullptr;
};

class tRFPartValue : public tARField {
  VT_CLASS(tRFPartValue)
 public:
  tARField* CopyInstance() const override;
  std::string GetAsStr() const override;
  std::string FieldTypeName() const override;
  tARField* SrcField() const { return src_field_; }
  // The field itself may be its own source.
  void SetSrcField(tARField* field);

 protected:
  void StoreAdd(core::tStream& stream) override;
  void LoadAdd(core::tStream& stream) override;
  void Dependents(std::vector<core::TObject*>& out) const override { out.push_back(src_field_); }

 private:
  friend class tFSCol;
  tARField* src_field_ = nullptr;
};

class tRFPageBreak : public tARField {
  VT_CLASS(tRFPageBreak)
 public:
  tARField* CopyInstance() const override;
  std::string GetAsStr() const override { return FieldTypeName(); }
  std::string FieldTypeName() const override;
};

// One form line of fields, left to right.
class tFFStr : public core::tCollection {
  VT_CLASS(tFFStr)
 public:
  // Fields, or old elements a converting form reads.
  void* GetItem(core::tStream& stream) override;
  tFFStr() : core::tCollection(4, 4) {}
  // A line of the same kind and flags with a copy of every field.
  static tFFStr* CopyInstance(const tFFStr& source);
  // Frees the fields from the last.
  void Done() override;

  int16_t StoreID() const override;
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  core::tSObject* Item(int i) const { return static_cast<core::tSObject*>(At(i)); }
  // The field at i, none for an old element not yet converted.
  tARField* Field(int i) const;
  // Appends the field and makes the line its owner.
  void AddField(tARField* field);

  uint8_t StrKind = kStrBody;
  uint8_t StrFlags = 0;
  core::tSObject* DataState = nullptr;
};

// The form body: the lines in print order and the node tree.
class tFSCol : public core::tCollection {
  VT_CLASS(tFSCol)
 public:
  const core::TMetaClass* ItemClass() const override;
  tFSCol() : core::tCollection(4, 4) {}
  // An empty form over the table (none: no database description).
  explicit tFSCol(dblayer::TSubSchema* table);
  // The lines first, then the nodes.
  void Done() override;

  int16_t StoreID() const override;
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  tFFStr* Line(int i) const { return static_cast<tFFStr*>(At(i)); }
  tFDCollection* Nodes() const { return nodes_; }
  // Takes the collection over, freeing the former.
  void SetNodes(tFDCollection* nodes);
  // Every part field whose source left the form follows a field of the source's name.
  void RelinkFields();
  // Recounts every node's use counters.
  void SetNFlags();
  // The first field of the form with that name (case-blind), none when absent.
  tARField* FindField(std::string_view name) const;

  uint16_t Options = 0;
  uint8_t PageSize = 0;
  std::string FileName;
  std::string CommonFuncs;

 private:
  void hnd_GraphLoaded(core::tEventCall& call);

  tFDCollection* nodes_ = nullptr;  // owned
  bool old_wrap_ = false;  // read from a version whose wrap flag is converted after the graph
};

// The unit's start: the stream types in their order; the texts of the field classes.
void InitReportFormTypes();

}  // namespace reportwriter

#endif  // REPORTWRITER_RWF_MODEL_H_
