// The repack decision and the rewrite of a data file beside the table.
#include "engine/data_repack.h"

#include <algorithm>
#include <vector>

#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/record_packer.h"
#include "engine/table.h"
#include "engine/table_api.h"
#include "engine/table_pack_swap.h"
#include "engine/table_views.h"

namespace engine {

namespace {

constexpr uint32_t kTechOpenMode = kOmDeleteFirst | kOmSecondFails | kOmWriteAll;
constexpr size_t kFieldsPerMapByte = 8;

// Serves the exits that leave the data file as it is: the change counter is zeroed before
// VetlanDataHead runs, and that call's result becomes the result of PackDataIfNeed.
tZnResult Settle(tTab& table) {
  table.SetChangesFolded(0);
  return table.VetlanDataHead();
}

// A slot past the end of the flags counts as unmarked, so a table without flags has no marked
// field.
bool Marked(const tTab& t, uint32_t slot) {
  return slot < t.SlotFlags().size() && t.SlotFlags()[slot] == 1;
}

// The template the statistics propose: each field's longest run value.
std::vector<uint8_t> ProposedTemplate(const tTab& t, const tRepackStats& stats) {
  // Bytes that no run value covers stay zero. PackDataIfNeed compares this record as a whole with
  // the current template, so the filler has to be the same every time.
  std::vector<uint8_t> out(t.RecordLength(), 0);
  for (const tRepackStats::Field& f : stats.fields) {
    const tElemDetail& d = t.Detail(f.element);
    if (!f.largest_value.empty())
      std::copy(f.largest_value.begin(), f.largest_value.end(), out.begin() + d.offset);
  }
  return out;
}

// Copies the associator's bytes into `to` and the records into `data` of the technical
// table, rewriting the record offsets.
tZnResult Rewrite(tTab& t, tTab& tech) {
  tDBFile* from = t.File(kTfAssoc);
  const int32_t size = amFileLength(from);
  if (size < 0) return -1;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && amReadFile(from, 0, bytes.data(), size) != size) return -1;
  // The associator is carried over byte for byte, so that all of it but the offsets survives; the
  // data file is only created empty here and gets its records from the scan below.
  for (int kind : {kTfAssoc, kTfData}) {
    tech.CloseFile(kind);
    tDBFile* f = nullptr;
    if (amCreate(tech.SysFileName(kind), f) < 0) return -kZnIOError;
    const bool ok =
        kind != kTfAssoc || size == 0 || amWriteFile(f, 0, bytes.data(), true, size) == size;
    amClose(f);
    if (!ok) return -1;
    if (tZnResult rc = tech.OpenWritten(kind); rc < 0) return rc;
  }
  // The packed length is not known before the scan, so it starts as 0 and is set again once the
  // data has been flushed.
  tech.SetConstPart(t.ConstRecords(), 0, t.ConstSurrogate(), t.ConstCrc());
  auto old = t.BuildZdtAr();
  auto data = tech.BuildZdtAr();
  auto offsets = tech.BuildAssoAr();
  old->StartScan(false);
  data->StartScan(true);
  offsets->StartScan(kScanWrite, 0);
  while (const uint8_t* record = old->GetNext()) {
    // The position is read before the record is put, which makes it the record's start.
    PutU32(offsets->PutNext(), static_cast<uint32_t>(data->Position()));
    data->PutNext(record);
  }
  // One closing offset marks the end of the last record. Records packed to 10, 7 and 12 bytes from
  // position 0 give 0, 10, 17 and 29, hence n + 1 entries of four bytes.
  PutU32(offsets->PutNext(), static_cast<uint32_t>(data->Position()));
  data->Flush();
  offsets->FlushBuf();
  tech.SetConstPart(t.ConstRecords(), static_cast<uint32_t>(data->Length()), t.ConstSurrogate(),
                    t.ConstCrc());
  tech.SetChangesFolded(0);
  if (tZnResult rc = tech.VetlanDataHead(); rc < 0) return rc;
  // Both files are flushed before the caller swaps them into the live table's place.
  for (int kind : {kTfAssoc, kTfData})
    if (tech.File(kind)->FileFlush() < 0) return -1;
  return 0;
}

}  // namespace

// Compares byte counts: g is what the present template saves, v what the proposed one would save,
// and d the size of the data. The caller has already turned away a table without records.
tRepackChoice DecideRepack(const tTab& t, const tRepackStats& stats, uint32_t& last_marked) {
  last_marked = 0;
  const double n = t.ConstRecords();
  const uint32_t length = t.RecordLength();
  double g = 0, v = 0, d = t.DataLength();
  size_t marked = 0;
  if (t.Storage() == kStoreTemplate) {
    const std::vector<uint8_t>& tmpl = t.RecordTemplate();
    for (const tRepackStats::Field& f : stats.fields) {
      if (!Marked(t, f.slot)) continue;
      ++marked;
      const tElemDetail& d = t.Detail(f.element);
      const uint32_t size = tmpl.size() >= d.offset + d.length
                                ? StoredFieldSize(d.type, &tmpl[d.offset], d.length)
                                : d.length;
      g += static_cast<double>(f.template_hits) * size;
    }
  }
  // The per-record map costs a whole byte for each started group of eight marked fields: 9 marked
  // fields cost 2 bytes a record.
  g -= static_cast<double>((marked + 7) / kFieldsPerMapByte) * n;
  // Records that fill their full length are charged for the offsets a packed form would add;
  // otherwise the offsets already count as part of the size.
  if (static_cast<double>(t.DataLength()) == static_cast<double>(length) * n) {
    v -= (n + 1) * 4;
    g -= (n + 1) * 4;
  } else {
    d += (n + 1) * 4;
  }
  // Groups of eight fields share a byte of the per-record map: a group pays off when what
  // its runs save outweighs that byte.
  for (size_t first = 0; first < stats.fields.size(); first += kFieldsPerMapByte) {
    const size_t end = std::min(stats.fields.size(), first + kFieldsPerMapByte);
    double total = 0;
    for (size_t i = first; i < end; ++i) total += stats.fields[i].largest_saved;
    // The first group that does not pay ends the search, because last_marked can only describe an
    // unbroken run from the start. With 1000 records a group saving 1050 stops it (1060 is
    // needed), while one saving 1500 adds 500 to v.
    if (n * 1.06 > total) break;
    v += total - n;
    // The caller marks every slot up to this one, so the fields must come in rising slot order.
    last_marked = stats.fields[end - 1].slot;
  }
  // A template saving less than 6 percent of the size gives way to trimming: with d at 100000, a v
  // of 5000 is below 6000.
  if (d * 0.06 > v) return t.Storage() == kStoreTrim ? tRepackChoice::kNone : tRepackChoice::kTrim;
  // A new template must beat the present one by 6 percent, or the rewrite is not worth doing.
  if (v < g * 1.06) return tRepackChoice::kNone;
  return tRepackChoice::kTemplate;
}

tZnResult PackDataIfNeed(tTab& t, const tRepackStats& stats) {
  if (t.ConstRecords() == 0) return Settle(t);
  const std::vector<uint8_t> proposed = ProposedTemplate(t, stats);
  if (t.Storage() == kStoreTemplate && t.RecordTemplate() == proposed) return Settle(t);
  uint32_t last_marked = 0;
  const tRepackChoice choice = DecideRepack(t, stats, last_marked);
  if (choice == tRepackChoice::kNone) return Settle(t);
  const std::string name = t.FullTabName();
  std::string tech_path;
  tTableHandle tech = nullptr;
  tZnResult rc = t.CreateSameTempTable(tech_path, t.DataPasswordText(), tech, kTechOpenMode);
  // An exception becomes a result code here, so that the technical table is still closed and its
  // files removed below.
  try {
    if (rc == 0) {
      if (choice == tRepackChoice::kTemplate) {
        std::vector<uint8_t> flags(t.Fields() + 1u, 0);
        for (const tRepackStats::Field& f : stats.fields)
          if (f.slot <= last_marked && f.slot < flags.size()) flags[f.slot] = 1;
        (*tech)->SetStorage(kStoreTemplate, proposed, flags);
      } else {
        (*tech)->SetStorage(kStoreTrim, {}, {});
      }
      rc = Rewrite(t, **tech);
    }
  } catch (const std::exception& e) {
    rc = ZnCaught(e);
  }
  if (tech != nullptr) amTableClose(tech);
  const std::string tech_name = TechTableName(name);
  if (rc == 0) {
    // Only the constant part travels: a broken repack must not bring the copy's log along.
    for (int k : {kFkHead, kFkLogEntries, kFkLogImages})
      if (amUnlinkIfExists(amSysFileName(tech_name, k)) < 0) rc = -1;
  }
  if (rc == 0) {
    // The reopened table reads its storage kind, template and lengths from the new head.
    rc = ReplaceZDT(t, tech_name);
    // When the swap leaves a broken maintenance, the technical files stay on disk; the clean-up
    // below would delete them.
    if (rc < 0 && znIsTableMaintenanceBreaked(name)) return rc;
  }
  if (rc < 0) {
    // The unlinks may record errors of their own, so the error that caused the failure is put back
    // afterwards.
    const tErrorInfo saved = t.IO().ErrorInfo().Info();
    for (int k = kFkHead; k <= kFkReservedLL; ++k) amUnlinkIfExists(amSysFileName(tech_name, k));
    t.IO().ErrorInfo().Restore(saved);
  }
  return rc;
}

tZnResult ReplaceZDT(tTab& table, const std::string& tech) {
  table.CloseFiles(false);
  tSwapFiles files{table.FullTabName(), tech, false, true};
  files.log_parts = false;
  tZnResult rc = amSwapTableFiles(files);
  // The files are reopened even after a failed swap, and the swap's error takes precedence over
  // one from reopening.
  if (tZnResult reopened = table.OpenFiles(); rc == 0) rc = reopened;
  return rc;
}

}  // namespace engine
