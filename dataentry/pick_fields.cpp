// Pick fields and the builder that chooses them.
#include "dataentry/pick_fields.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "browsers/browsers.h"
#include "core/case_tables.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/short_strings.h"
#include "core/system_hooks.h"
#include "dataentry/bin_data_changer.h"
#include "dataentry/folder_dialog.h"
#include "dataentry/record_services.h"
#include "dblayer/db_api.h"
#include "dblayer/value_paths.h"
#include "platform/env.h"
#include "requests/requests.h"

namespace dataentry {

// Puts lookup buttons beside the input lines of a data form: they pick a record of another table,
// a file or a folder and write the choice back through the line or a raw key buffer. A builder
// reads a record field's flags, type and name and makes the fitting button, or none. The record
// pick checks a choice by selecting the key in the table and asking event handlers, which may
// refuse it. Builders are reached through replaceable hooks, which InitPickFields connects to the
// dialogs layer and DonePickFields disconnects.
VT_DEFINE_CLASS(tSense, dialogs::TAbstractSense, 0)
VT_DEFINE_CLASS(tSensFileInpt, dialogs::TAbstractSense, 0)
VT_DEFINE_CLASS(tSenseFileInput, dialogs::TAbstractSense, 0)
VT_DEFINE_CLASS(TDirectorySense, dialogs::TAbstractSense, 0)

namespace {

using cellui::tRect;

// kCmNone is stored before a pick window opens, so an early exit reads as no choice.
constexpr uint16_t kCmChosen = 10, kCmNone = 11, kCmYes = 12;
// A field gets a record pick when one of the 0x7000 bits is set and 0x8000 is not: 0x1000
// qualifies, 0x9000 does not.
constexpr uint32_t kFieldRefBits = 0x7000, kFieldMainKey = 0x8000;
// The bit of a table description's flag word by which its choice window asks for a request.
constexpr uint32_t kTableAsksChoice = 0x01;

tRect R(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

// The lookup's own button: three columns at the left of its box.
tRect ButtonBox(const tRect& box) { return R(box.A.X, box.A.Y, box.A.X + 3, box.A.Y + 1); }

// Takes the pointer by reference and clears it, so a caller that returns or guards the same
// variable afterwards sees null instead of a freed request.
void FreeRequest(requests::tRootReq*& request) {
  requests::tRequest* r = request;
  requests::FreeReqHandle(r);
  request = nullptr;
}

// The folder of a name, without its last "/"; empty when it has none.
std::string FolderOf(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  // A name directly under the root keeps the slash: "/x" gives "/", because an empty text would
  // mean that the name has no folder.
  return slash == 0 ? std::string("/") : std::string(name.substr(0, slash));
}

std::string CurrentFolder() {
  std::string current;
  // A failed query gives an empty folder, and with an empty folder RelativeTo leaves the name
  // whole.
  if (platform::GetEnv().GetCurrentDirectory(&current) != 0) return {};
  return core::SystemFileName(current);
}

// The whole name made relative to the folder when it lies inside it; else it stays whole.
std::string RelativeTo(std::string_view folder, const std::string& whole) {
  if (folder.empty()) return whole;
  std::string base(folder);
  // The closing slash makes the comparison stop at a folder boundary. Without it "/data2/x" would
  // pass as lying inside "/data".
  if (base.back() != '/') base += '/';
  if (whole.size() > base.size() && whole.compare(0, base.size(), base) == 0) return whole.substr(base.size());
  // The folder itself becomes an empty text, so picking the base folder in TDirectorySense stores
  // nothing relative to it.
  if (whole + "/" == base) return {};
  return whole;
}

// Writes a text into the pick field's input line through its own conversion, or into the key
// buffer (cut to its size).
void PutUserText(dialogs::TAbstractSense* pick, std::string_view text) {
  if (dialogs::TAbstractInput* line = pick->KeyLink) {
    line->Data = std::string(text.substr(0, line->MaxLength));
    if (line->FieldData != nullptr) {
      try {
        // The text is converted into the field's bytes first, and SetData below then rewrites the
        // line from those bytes. After a failed conversion SetData must be skipped, or it would
        // replace the new text with the field's content.
        line->ReConvert(line->FieldData);
      } catch (const std::exception&) {
        // The line keeps the text; its own check reports it.
        line->DrawView();
        return;
      }
      line->SetData(line->FieldData);
    }
    line->DrawView();
  } else if (pick->KeyData != nullptr && pick->KeySize > 0) {
    // Clearing first removes the rest of a longer old text, and copying at most KeySize - 1 bytes
    // keeps a closing zero: a 13-byte buffer takes 12 characters.
    std::memset(pick->KeyData, 0, pick->KeySize);
    std::memcpy(pick->KeyData, text.data(), std::min<size_t>(text.size(), pick->KeySize - 1u));
  }
}

std::string KeyText(dialogs::TAbstractSense* pick, const void* key) {
  // With a line, a null key or the line's own field means the text on screen, which may not have
  // been converted yet. Another key is read as bytes, bounded by the size because a full buffer
  // may have no closing zero.
  if (pick->KeyLink != nullptr && (key == nullptr || key == pick->KeyLink->FieldData)) return pick->KeyLink->Data;
  const auto* bytes = static_cast<const char*>(key != nullptr ? key : pick->KeyData);
  if (bytes == nullptr) return {};
  const size_t size = pick->KeyLink != nullptr ? pick->KeyLink->DataSize() : pick->KeySize;
  return std::string(bytes, strnlen(bytes, size));
}

}  // namespace

// ---- Record pick ------------------------------------------------------------------------------

tSense::tSense(const tRect& bounds, std::string_view key_field, std::string_view table,
               dialogs::TSenseInput* description, uint16_t data_size, dialogs::TAbstractInput* input)
    : TAbstractSense(bounds, input, data_size, description),
      Database(dblayer::GetMainSUBD()),
      KeyField(key_field.substr(0, 10)),
      TableName(table.substr(0, 8)) {
  // SendChosen reaches DefaultChosen through this handler. Without it the owner would not be asked
  // whether the choice is acceptable.
  core::InstallEventHandler(this, kEvSenseChosen, core::tEventHandler::Of<&tSense::DefaultChosen>(this));
}

// Asks the handlers for a request that narrows the table; purpose 0 comes from the key check and 1
// from the choice window. The caller owns the result and must free it. A refusal frees the request
// here and returns null, so null alone does not tell refusal from no request.
requests::tRootReq* tSense::AskRequest(uint8_t purpose, bool& refused) {
  tEvent_SenseRequest ask;
  ask.Purpose = purpose;
  core::SendEvent(this, kEvSenseRequest, &ask);
  refused = ask.Refused != 0;
  if (refused) FreeRequest(ask.Request);
  return ask.Request;
}

// Looks the key up in the table and shows the description of the first match. It returns false
// when a handler refuses, when the table or the key field cannot be used, or when no record
// matches. The request is freed on each way out by the local guard.
bool tSense::DoGetSense(const void* key) {
  // Cleared before the search, so a key that is not found does not keep the description of the
  // previous one.
  if (SenseInput != nullptr) SenseInput->fSetData("");
  bool refused = false;
  requests::tRootReq* request = AskRequest(0, refused);
  struct Free {
    requests::tRootReq*& r;
    ~Free() { FreeRequest(r); }
  } free_request{request};
  if (refused) return false;
  bool found = false;
  dblayer::tAHandler* handler = Database != nullptr ? Database->SubSchemaOpen(TableName) : nullptr;
  if (handler != nullptr && key != nullptr) {
    core::Owned<dblayer::tTable> table(handler->GetNotVirtTable());
    auto* select = dynamic_cast<dblayer::TTabSelect1*>(table.get());
    const int field = table != nullptr ? table->Rec()->FieldFromName(KeyField) : -1;
    if (select != nullptr && field > 0) {
      // The zeroed buffer has one byte more than the field and at least 8 in total: a 2-byte field
      // gets 8, a 20-byte field 21. The copy below is bounded by both sizes, because the key
      // buffer and the table's field may differ in length.
      std::vector<uint8_t> value(std::max<size_t>(table->Rec()->FieldLen(field) + 1, 8), 0);
      const size_t size = KeyLink != nullptr ? KeyLink->DataSize() : KeySize;
      std::memcpy(value.data(), key, std::min(size, value.size()));
      select->KeySelect(1, 0, value.data(), KeyField);
      if (select->tItemNum() > 0 && request != nullptr) requests::ExecRequest(request, select);
      // Counted again because the request may have dropped the records that matched the key; such
      // a key counts as not found.
      if (select->tItemNum() > 0) {
        select->ItemGet(1);
        tEvent_SenseText text;
        text.Table = select;
        // DefaultSenseText goes along as the default handler, which composes the description from
        // the record that ItemGet has just loaded.
        core::SendEventEx(this, kEvSenseText, &text, core::tEventHandler::Of<&tSense::DefaultSenseText>(this));
        if (SenseInput != nullptr) SenseInput->fSetData(text.Text.substr(0, size_t(SenseInput->MaxLength)));
        found = true;
      }
    }
  }
  // The line shows the key as the control formats it.
  if (KeyLink != nullptr && key == KeyLink->FieldData) KeyLink->SetData(KeyLink->FieldData);
  else if (KeyLink == nullptr && KeyData != nullptr && key != nullptr && key != KeyData)
    std::memcpy(KeyData, key, KeySize);
  if (SenseInput != nullptr) SenseInput->DrawView();
  return found;
}

// Opens the table in a browser window, places it on the current key and runs it modally. The
// finished window is left in window_, because GetMessage still has to read the chosen record from
// it. The exits before the modal run leave window_ null and the command at kCmNone.
void tSense::DoInsertBrWindow(uint16_t& command) {
  command = kCmNone;
  window_ = nullptr;
  cellui::tGroup* desk = cellui::Desktop();
  if (Database == nullptr || desk == nullptr) return;
  core::Owned<dblayer::tTable> table(GetBrTable(Database, TableName, kBrJoinRefs));
  if (table == nullptr) return;
  requests::tRootReq* request = nullptr;
  struct Free {
    requests::tRootReq*& r;
    ~Free() { FreeRequest(r); }
  } free_request{request};
  dblayer::TSubSchema* descr = dblayer::ApiTableDescr(table.get());
  // Handlers are asked for a request just when the table's open mode carries this bit; other
  // tables open unrestricted.
  if (descr != nullptr && (descr->GetModeOpen() & kTableAsksChoice)) {
    bool refused = false;
    request = AskRequest(1, refused);
    if (refused) return;
    if (request != nullptr) requests::ExecRequest(request, table.get());
  }
  tRect bounds;
  desk->GetExtent(bounds);
  core::tRect_Grow(bounds, -1, -1);
  const std::string title = table->Rec()->DataName();
  const browsers::tBrowserWindowMaker make = browsers::BrowserWindowMaker();
  // Tested before the table is released below, so that a missing maker still leaves the table to
  // its owner, which frees it.
  if (make == nullptr) return;
  cellui::tWindow* window = make(bounds, title, 0, table.release());
  if (window == nullptr) return;
  // From here the early returns destroy the window, until it is handed to window_ after the modal
  // run.
  core::Owned<cellui::tWindow> held(window);
  auto* browser = dynamic_cast<browsers::tZnBrowser*>(window->Current);
  if (browser == nullptr) return;
  if (auto* dyn = dynamic_cast<browsers::tDynamic_Browser*>(browser); dyn != nullptr && request != nullptr) {
    dyn->SetUserRestriction(request);
    // The browser has taken the request over; clearing the pointer keeps the guard from freeing it
    // as well. For other browsers the guard frees it when the method ends.
    request = nullptr;
  }
  tEvent_SenseBrowser made{browser, 0};
  core::SendEvent(this, kEvSenseBrowser, &made);
  if (made.Refused) return;
  // Set after the refusal test, so Browser does not point into a window that a refusal has
  // destroyed. BrowserEvent needs it to find the current record.
  Browser = browser;
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent, core::tEventHandler::Of<&tSense::BrowserEvent>(this));
  core::InstallEventHandler(browser, core::kEvClose, core::tEventHandler::Of<&tSense::BrowserClosed>(this));
  cellui::Message(browser, cellui::evCommand, kCmChoiceOnField, 0);
  WindowOpen = 1;
  DrawView();
  // An empty line gives no value to go to, so the browser stays where it opened. A raw key buffer
  // is used even when it holds zeros.
  const bool has_value = KeyLink == nullptr || !KeyLink->Data.empty();
  if (has_value) {
    browsers::tFieldValueAsk ask;
    ask.Field = KeyField;
    const size_t size = KeyLink != nullptr ? KeyLink->DataSize() : KeySize;
    ask.Value.assign(size + 1, 0);
    bool ok = true;
    if (KeyLink != nullptr) {
      try {
        KeyLink->ReConvert(ask.Value.data());
      } catch (const std::exception&) {
        // A text that cannot be converted costs just the positioning; the window still opens so
        // the user can pick a proper value.
        ok = false;
      }
    } else if (KeyData != nullptr) {
      std::memcpy(ask.Value.data(), KeyData, size);
    }
    if (ok) {
      core::tMessage go;
      go.MessageId = browsers::kMsgGoToValue;
      go.Extra = &ask;
      browsers::SendToViews(browser, go);
    }
  }
  command = desk->ExecView(window);
  WindowOpen = 0;
  DrawView();
  window_ = held.release();
}

void tSense::DefaultSenseText(core::tEventCall& call) {
  auto* e = static_cast<tEvent_SenseText*>(call.Data);
  if (e != nullptr && e->Table != nullptr) e->Text = dblayer::GetSenseText(e->Table, KeyField);
}

// Checks a record at the moment it is chosen, while the window is still open. Clearing the event
// and not passing it on keeps the choice command from ending the modal run.
void tSense::BrowserEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e != nullptr && e->What == cellui::evCommand && e->Command == kCmChosen && Browser != nullptr) {
    dblayer::tTable* table = Browser->GetData();
    bool keep = table == nullptr || table->tItemNum() <= 0;
    if (!keep) {
      // The cursor line is translated to a record number and loaded, so the handlers judge the
      // record under the cursor. MayChoose asks with the same event, which puts typed and picked
      // keys under one rule.
      table->ItemGet(Browser->RecordOfLine(Browser->CurrentLine()));
      tEvent_SenseRecord ask{table->Rec(), 0};
      core::SendEvent(this, kEvSenseRecord, &ask);
      keep = ask.Refused != 0;
    }
    // An empty table, or a record refused: the window stays.
    if (keep) {
      e->What = cellui::evNothing;
      call.Handled = true;
      return;
    }
  }
  core::PassEvent(call);
}

void tSense::BrowserClosed(core::tEventCall& call) {
  // Stops BrowserEvent from reaching into a browser that has closed.
  Browser = nullptr;
  core::PassEvent(call);
}

// Runs the choice window, copies the key out of it, looks that key up and announces the choice.
// The window is taken over from window_ at once, so it is also released when nothing was chosen.
bool tSense::GetMessage() {
  uint16_t command = kCmNone;
  cellui::tView* ignored = nullptr;
  InsertBrWindow(command, ignored);
  core::Owned<cellui::tView> window(window_);
  window_ = nullptr;
  if (command == kCmNone) return false;
  bool answer = false;
  std::vector<uint8_t> temporary;
  void* target = nullptr;
  size_t size = 0;
  // Modes up to 1 write straight into the field or the key buffer. Mode 2 with a line uses a
  // temporary buffer, so the field's bytes are not overwritten here. Higher modes have no target
  // and answer false.
  if (CheckMode <= 1) {
    target = KeyLink != nullptr ? KeyLink->FieldData : KeyData;
    size = KeyLink != nullptr ? KeyLink->DataSize() : KeySize;
  } else if (CheckMode == 2 && KeyLink != nullptr) {
    temporary.assign(size_t(KeyLink->DataSize()) + 1, 0);
    target = temporary.data();
    size = KeyLink->DataSize();
  } else if (CheckMode == 2) {
    target = KeyData;
    size = KeySize;
  }
  if (target != nullptr && window != nullptr) {
    browsers::tFieldValueAsk ask;
    ask.Field = KeyField;
    core::tMessage copy;
    copy.MessageId = browsers::kMsgFieldValue;
    copy.Extra = &ask;
    browsers::SendToViews(window.get(), copy);
    // Zeroed first because the browser's value may be shorter than the target, and old bytes
    // behind it would become part of the key.
    std::memset(target, 0, size);
    std::memcpy(target, ask.Value.data(), std::min(size, ask.Value.size()));
    const bool found = GetSense(target);
    // Up to mode 1 the answer tells whether the key was found. Mode 2 answers true for a line even
    // when it was not, and false for a raw buffer.
    answer = CheckMode <= 1 ? found : (CheckMode == 2 && KeyLink != nullptr);
  }
  // Sent even when no value was copied; a refusal turns a successful pick into false.
  if (!SendChosen()) answer = false;
  // A window that still sits in a group belongs to that group; one without an owner is destroyed
  // when this method returns.
  if (window != nullptr && window->Owner != nullptr) (void)window.release();
  return answer;
}

void tSense::DefaultChosen(core::tEventCall& call) {
  auto* e = static_cast<tEvent_SenseChosen*>(call.Data);
  if (e == nullptr) return;
  // A non-null result means that a view took the broadcast, which counts as a refusal. This pick's
  // own HandleEvent does so when MayChoose says no.
  if (Owner != nullptr &&
      cellui::Message(Owner, cellui::evBroadcast, dialogs::cmInputChecking, reinterpret_cast<uintptr_t>(this)) != nullptr)
    e->Refused = 1;
  core::PassEvent(call);
}

bool tSense::SendChosen() {
  tEvent_SenseChosen chosen;
  core::SendEvent(this, kEvSenseChosen, &chosen);
  return chosen.Refused == 0;
}

// The answer of SendChosen is dropped, since the key is already cleared and a refusal could not
// bring it back.
void tSense::ClearKey() {
  TAbstractSense::ClearKey();
  SendChosen();
}

// Tells whether the current key is acceptable. A key without a record passes, because just an
// existing record can be refused through kEvSenseRecord; a missing key buffer, table or key field
// gives false.
bool tSense::MayChoose() {
  if (KeyLink != nullptr) {
    try {
      // Converts the text on screen first, so the check judges what the user typed and not the
      // bytes of an earlier value.
      if (KeyLink->FieldData != nullptr) KeyLink->ReConvert(KeyLink->FieldData);
    } catch (const std::exception&) {
      return true;  // the line reports its own text
    }
  }
  const void* key = KeyLink != nullptr ? KeyLink->FieldData : KeyData;
  dblayer::tAHandler* handler = Database != nullptr ? Database->SubSchemaOpen(TableName) : nullptr;
  if (key == nullptr || handler == nullptr) return false;
  core::Owned<dblayer::tTable> table(handler->GetNotVirtTable());
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(table.get());
  const int field = table != nullptr ? table->Rec()->FieldFromName(KeyField) : -1;
  if (select == nullptr || field <= 0) return false;
  std::vector<uint8_t> value(std::max<size_t>(table->Rec()->FieldLen(field) + 1, 8), 0);
  const size_t size = KeyLink != nullptr ? KeyLink->DataSize() : KeySize;
  std::memcpy(value.data(), key, std::min(size, value.size()));
  select->KeySelect(1, 0, value.data(), KeyField);
  if (select->tItemNum() <= 0) return true;
  select->ItemGet(1);
  tEvent_SenseRecord ask{select->Rec(), 0};
  core::SendEvent(this, kEvSenseRecord, &ask);
  return ask.Refused == 0;
}

void tSense::HandleEvent(cellui::TEvent& e) {
  TAbstractSense::HandleEvent(e);
  if (e.What == cellui::evKeyDown && SenseInput != nullptr) {
    switch (e.KeyCode) {
      case cellui::kbHome:
      case cellui::kbEnd:
      case cellui::kbLeft:
      case cellui::kbRight:
      case cellui::kbCtrlLeft:
      case cellui::kbCtrlRight:
      case cellui::kbCtrlIns:
        // Only while the lookup's own lines have the focus: the description scrolls.
        if ((KeyLink != nullptr && KeyLink->GetState(cellui::sfFocused)) || SenseInput->GetState(cellui::sfFocused))
          SenseInput->HandleEvent(e);
        break;
      default:
        break;
    }
  } else if (e.What == cellui::evBroadcast) {
    // Info must point to a std::string with a field name. Clearing the event tells the sender that
    // this pick serves that field.
    if (e.Command == cmSenseForField && e.Info != 0 &&
        core::SameText(*reinterpret_cast<const std::string*>(e.Info), KeyField)) {
      ClearEvent(e);
    } else if (e.Command == dialogs::cmInputChecking &&
               (e.Info == reinterpret_cast<uintptr_t>(this) || e.Info == reinterpret_cast<uintptr_t>(KeyLink) ||
                (SenseInput != nullptr && e.Info == reinterpret_cast<uintptr_t>(SenseInput)))) {
      // Info names the view being checked, which may be the pick, its line or its description.
      // Clearing the event signals the refusal, and the focus goes back to the line so the user
      // can correct it.
      if (!TableName.empty() && !MayChoose()) {
        ClearEvent(e);
        if (KeyLink != nullptr) KeyLink->Select();
        else if (SenseInput != nullptr) SenseInput->Select();
      }
    }
  }
}

// ---- File picks -------------------------------------------------------------------------------

tSensFileInpt::tSensFileInpt(const tRect& bounds, dialogs::TAbstractInput* input, std::string_view name)
    : TAbstractSense(bounds, input, 0, nullptr), Name(name.substr(0, 8)) {}

void tSensFileInpt::DefaultSelect(core::tEventCall& call) {
  auto* e = static_cast<tEvent_SenseFileSelect*>(call.Data);
  if (e == nullptr) return;
  std::string mask = "*.*";
  std::string base;
  if (dblayer::tASubd* db = dblayer::GetMainSUBD()) {
    // The database folder serves twice: a relative mask is joined to it, and the chosen name is
    // stored relative to it. Closing slashes are removed so that joining does not double them.
    base = dblayer::GetDBPath(db);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // A database without the viewers' table keeps the plain mask (opening a table the
    // description lacks is an error of the database layer).
    const bool has_defs = db->Schema() != nullptr && db->Schema()->FindSubSchemaAddr(browsers::kMultiDefTable) != nullptr;
    if (dblayer::tAHandler* handler = has_defs ? db->SubSchemaOpen(browsers::kMultiDefTable) : nullptr) {
      core::Owned<dblayer::tTable> defs(handler->GetNotVirtTable());
      dblayer::tIARecord* def = defs->Rec();
      const int sub = def->FieldFromName(browsers::kMultiSubField), ext = def->FieldFromName("mmFileExt");
      // Records count from 1, and a table that lacks one of the two fields is not scanned. The
      // first row whose name matches ends the search, even when its mask is empty and "*.*" stays.
      for (int32_t i = 1; sub > 0 && ext > 0 && i <= defs->tItemNum(); ++i) {
        defs->ItemGet(i);
        if (!core::SameText(core::TrimSp(def->GetAsStringByNumber(sub)), Name)) continue;
        const std::string found = core::TrimSp(def->GetAsStringByNumber(ext));
        if (!found.empty())
          mask = found.find(':') != std::string::npos || found[0] == '/' || found[0] == '\\' ? found
                                                                                             : base + "/" + found;
        break;
      }
    }
  } else {
    base = CurrentFolder();
  }
  std::string chosen;
  if (!dialogs::OpenDialog(kFileDialogTitle, mask, kFileHistory, chosen, {}, true)) chosen.clear();
  // With the base "/db" the choice "/db/pics/a.bmp" becomes "pics/a.bmp". A cancelled dialog
  // leaves an empty name, which GetMessage reads as no choice, so the line is not touched.
  e->FileName = chosen.empty() ? std::string() : RelativeTo(base, chosen);
}

bool tSensFileInpt::GetMessage() {
  tEvent_SenseFileSelect e;
  core::SendEventEx(this, kEvSenseFileSelect, &e, core::tEventHandler::Of<&tSensFileInpt::DefaultSelect>(this));
  if (e.FileName.empty()) return false;
  PutUserText(this, e.FileName);
  return true;
}

tSenseFileInput::tSenseFileInput(const tRect& bounds, dialogs::TAbstractInput* input, std::string_view initial,
                                 uint8_t option)
    : TAbstractSense(bounds, input, 0, nullptr), InitialName(initial), Option(option) {}

void tSenseFileInput::DefaultSelect(core::tEventCall& call) {
  auto* e = static_cast<tEvent_SenseFileSelect*>(call.Data);
  if (e == nullptr) return;
  // FileName is both question and answer: a name already set by a handler goes before InitialName,
  // and the result replaces it below.
  std::string name = !e->FileName.empty() ? e->FileName : InitialName;
  if (name.empty()) name = "*.*";
  std::string start = e->StartFolder != nullptr ? *e->StartFolder : std::string();
  // The start folder comes from the handler, else from the name, else from the current folder. The
  // chosen name is made relative to that same folder.
  if (start.empty()) start = FolderOf(name);
  if (start.empty()) start = CurrentFolder();
  const std::string path = FolderOf(name).empty() && !start.empty() ? start + "/" + name : name;
  std::string chosen;
  if (!dialogs::OpenDialog(kFileDialogTitle, path, kFileHistory, chosen, {}, Option != 1)) chosen.clear();
  e->FileName = chosen.empty() ? std::string() : RelativeTo(start, chosen);
}

bool tSenseFileInput::GetMessage() {
  tEvent_SenseFileSelect e;
  core::SendEventEx(this, kEvSenseFileSelect, &e, core::tEventHandler::Of<&tSenseFileInput::DefaultSelect>(this));
  if (e.FileName.empty()) return false;
  PutUserText(this, e.FileName);
  return true;
}

// ---- Folder pick ------------------------------------------------------------------------------

TDirectorySense::TDirectorySense(const tRect& bounds, dialogs::TAbstractInput* input, std::string_view base)
    : TAbstractSense(bounds, input, 0, nullptr), BaseFolder(base) {
  while (BaseFolder.size() > 1 && BaseFolder.back() == '/') BaseFolder.pop_back();
}

std::string TDirectorySense::UserText() {
  std::string text = KeyText(this, nullptr);
  // For a text of nothing but spaces the search gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text.substr(0, 255);
}

void TDirectorySense::SetUserText(std::string_view text) {
  PutUserText(this, text);
  // Sent after the text is in the line, so the line handles cmStoreValues with the new folder and
  // not the old one.
  if (KeyLink != nullptr && Owner != nullptr) cellui::Message(KeyLink, cellui::evBroadcast, dialogs::cmStoreValues, 0);
}

// Unlike the record pick, this one writes the choice itself and destroys its dialog on return, so
// it leaves no window to the caller. The command is passed out unchanged.
void TDirectorySense::DoInsertBrWindow(uint16_t& command) {
  command = kCmNone;
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return;
  const std::string text = UserText();
  // On Linux a name starting with "/" is whole; only a relative one joins the base folder.
  std::string start = !BaseFolder.empty() && core::PathStyle(text) == 3 ? BaseFolder + "/" + text : text;
  if (start.empty()) start = CurrentFolder();
  core::Owned<TDirectoryDialog> dialog(TDirectoryDialog::Create());
  dialog->SelectDir(start);
  WindowOpen = 1;
  DrawView();
  command = desk->ExecView(dialog.get());
  WindowOpen = 0;
  DrawView();
  if (command != kCmChosen) return;
  std::string chosen = dialog->GetDir();
  // With a base folder "/d" the choice "/d/x/" is stored as "x". Without a base folder the whole
  // path is kept.
  if (!BaseFolder.empty()) {
    chosen = RelativeTo(BaseFolder, chosen);
    while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
  }
  SetUserText(chosen);
}

// Accepts an empty text or an existing folder. For a missing one it asks the user and creates it
// on yes; another answer or a failed creation gives false.
bool TDirectorySense::DoGetSense(const void* key) {
  std::string text = KeyText(this, key);
  text.erase(text.find_last_not_of(' ') + 1);
  if (text.empty()) return true;
  const std::string path = !BaseFolder.empty() && core::PathStyle(text) == 3 ? BaseFolder + "/" + text : text;
  platform::FileInfo info;
  // A plain file with this name fails the directory test and leads to the question below, like a
  // missing folder.
  if (platform::GetEnv().GetFileInfo(core::OsFileName(path), &info) == 0 && info.directory) return true;
  if (core::MessageBox(kMsgDirMissing, {core::MsgArg(text)}, cellui::mfYesButton | cellui::mfNoButton) != kCmYes)
    return false;
  if (core::SCreateDir(path)) return true;
  core::MessageBox(kMsgDirNotMade + text, cellui::mfOKButton);
  return false;
}

void TDirectorySense::SetSenseError() {
  // The folder check said what was wrong; a missing reference is no error of a folder.
  if (ErrorKind == 10) {
    ErrorKind = 0;
    return;
  }
  TAbstractSense::SetSenseError();
}

// ---- Builders ---------------------------------------------------------------------------------

int SenseWidth(dblayer::tASubd* database, dblayer::TSubSchema* table) {
  // Holds the tables already expanded and is not emptied between branches. This ends the recursion
  // when tables refer to each other; a table met a second time counts with its field size.
  std::set<dblayer::TSubSchema*> visited;
  std::function<int(dblayer::TSubSchema*)> width = [&](dblayer::TSubSchema* t) {
    visited.insert(t);
    int sum = 0;
    for (int i = 0; i < t->GetFieldsNumber(); ++i) {
      dblayer::tpSubSchemaField* f = t->FindFieldIndexSub(i);
      if (f == nullptr || f->SchemaField() == nullptr || !(f->GetFieldFlag() & dblayer::kFlagSense)) continue;
      // One column separates the fields, and the final subtraction drops the last one: sizes 8 and
      // 20 give 9 + 21 - 1 = 29. A table without description fields gives -1, which the builder
      // treats as no description.
      sum += 1;
      dblayer::TSubSchema* ref = (f->GetFieldFlag() & kFieldMainKey)
                                     ? nullptr
                                     : dblayer::GetRefTableDescr(database, f->SchemaField()->GetFieldName());
      if (ref != nullptr && !visited.count(ref)) sum += width(ref);
      else sum += f->SchemaField()->GetFieldSize();
    }
    return sum;
  };
  return table != nullptr ? width(table) - 1 : 0;
}

dialogs::TAbstractSense* CreateBody_Ref(const tRect& bounds, dialogs::TAbstractInput* input, uint16_t data_size,
                                        std::string_view key_field, std::string_view table,
                                        dialogs::TSenseInput* description) {
  return new tSense(ButtonBox(bounds), key_field, table, description, data_size, input);
}

dialogs::tSelectFieldBuilder& InputRefHook() {
  // A local static is set up at the first call, so the hook can be used whatever the order in
  // which other static objects start.
  static dialogs::tSelectFieldBuilder hook = CreateIntInpt_Ref;
  return hook;
}

tPickFieldBuilder& PickFieldHook() {
  static tPickFieldBuilder hook = CreateBody_Ref;
  return hook;
}

// Chooses the pick for one field. Reference fields get a record pick on their master table; text
// fields are then judged by name for a file or folder pick. A null result means the field gets no
// pick. An input that is not a TAbstractInput is treated as no line.
cellui::tView* CreateIntInpt_Ref(const tRect& bounds, dblayer::tIARecord* record, int field, cellui::tView* input) {
  if (record == nullptr || field < 1 || field > record->FieldNum()) return nullptr;
  auto* line = dynamic_cast<dialogs::TAbstractInput*>(input);
  const std::string own = record->FieldSelfName(field);
  const uint8_t type = record->FieldType(field);
  const uint32_t flags = dblayer::FieldFlag(record, field);
  if ((flags & kFieldRefBits) && !(flags & kFieldMainKey)) {
    dblayer::tASubd* db = dblayer::GetMainSUBD();
    dblayer::TSubSchema* master = db != nullptr ? GetMasterSub(db, own) : nullptr;
    if (master == nullptr) return nullptr;
    dialogs::TSenseInput* description = nullptr;
    // A box of three columns has room for the button alone, so a description needs a wider one.
    if (bounds.B.X - bounds.A.X > 3) {
      const int width = SenseWidth(db, master);
      if (width > 0) {
        // The description starts after the button and gets two columns more than its text, within
        // the box. From column 10 with width 29 it ends at 44; a box that ends at 30 cuts it
        // there.
        const int right = std::min<int>(bounds.B.X, bounds.A.X + width + 5);
        description = new dialogs::TSenseInput(R(bounds.A.X + 3, bounds.A.Y, right, bounds.A.Y + 1), 255);
      }
    }
    uint16_t data_size = 0;
    if (line != nullptr) {
      if (type >= 9 && type <= 13) line->MaxLength = dblayer::DefaultDisplayWidth(type);
    } else {
      data_size = uint16_t(record->FieldLen(field));
    }
    dialogs::TAbstractSense* pick =
        PickFieldHook() ? PickFieldHook()(bounds, line, data_size, own, master->GetSubSchemaName(), description)
                        : nullptr;
    if (pick == nullptr) {
      // No pick has taken the description over, so it has to be destroyed here.
      if (description != nullptr) cellui::DestroyView(description);
      return nullptr;
    }
    // Without a line the pick works directly on the record's bytes, so the record must live as
    // long as the pick uses them.
    if (line == nullptr) pick->KeyData = record->GetFieldAddr(field);
    return pick;
  }
  if (type != dblayer::ftAsciz) return nullptr;
  if (core::SameText(own, "mmFileName")) return new tSensFileInpt(ButtonBox(bounds), line, record->DataFName());
  if (core::SameText(own, kBinFileField)) return new tSenseFileInput(ButtonBox(bounds), line, "", 0);
  if (core::SameText(own, "Имя кат")) return new TDirectorySense(ButtonBox(bounds), line, "");
  return nullptr;
}

namespace {

dialogs::tSelectFieldBuilder& PreviousRefHook() {
  static dialogs::tSelectFieldBuilder previous;
  return previous;
}

}  // namespace

// Lets the earlier builder make the view and then adjusts it with SetControl when it is a pick.
// Other views, and null, are returned as they came.
cellui::tView* ChangeSense(const tRect& bounds, dblayer::tIARecord* record, int field, cellui::tView* input) {
  const dialogs::tSelectFieldBuilder& previous = PreviousRefHook() ? PreviousRefHook() : InputRefHook();
  if (!previous) return nullptr;
  cellui::tView* made = previous(bounds, record, field, input);
  if (auto* pick = dynamic_cast<dialogs::TAbstractSense*>(made)) pick->SetControl(2);
  return made;
}

tScopedChangeSense::tScopedChangeSense() : saved_(InputRefHook()) {
  // The earlier builder is stored before the hook is switched, so ChangeSense has something to
  // forward to from its first call.
  PreviousRefHook() = saved_;
  InputRefHook() = ChangeSense;
}

tScopedChangeSense::~tScopedChangeSense() {
  InputRefHook() = saved_;
  PreviousRefHook() = nullptr;
}

namespace {

// Remembers what InitPickFields changed, so that DonePickFields undoes just that and leaves hooks
// set by others alone.
struct tPickState {
  bool on = false;
  bool replaced = false;
  bool pick_set = false;
  dialogs::tSelectFieldBuilder saved;
};
tPickState& PickState() {
  static tPickState s;
  return s;
}

using tPlainRef = cellui::tView* (*)(const tRect&, dblayer::tIARecord*, int, cellui::tView*);

void AnswerSelectField(core::tEventCall& call) {
  auto* p = static_cast<dialogs::tEvent_CreateSelectField*>(call.Data);
  // A view made by an earlier handler is kept; the hook is asked just when there is none yet. The
  // event is passed on in both cases.
  if (p != nullptr && p->View == nullptr && InputRefHook()) p->View = InputRefHook()(p->Bounds, p->Record, p->Field, p->Input);
  core::PassEvent(call);
}

}  // namespace

void InitPickFields() {
  tPickState& s = PickState();
  // A second call does nothing; otherwise the handler would be installed twice and the saved
  // builder overwritten.
  if (s.on) return;
  s.on = true;
  core::InstallAppEventHandler(dialogs::kEvCreateSelect, core::Proc2EventHandler(AnswerSelectField));
  // The layers below ask the dialogs' hook for a record pick field: ours answers it.
  if (!dialogs::PickFieldHook()) {
    s.pick_set = true;
    // The hook is read at the time of the call, so a maker put into PickFieldHook later takes
    // effect without another InitPickFields.
    dialogs::PickFieldHook() = [](const tRect& bounds, dialogs::TAbstractInput* input, uint16_t data_size,
                                  std::string_view key_field, std::string_view table,
                                  dialogs::TSenseInput* description) -> dialogs::TAbstractSense* {
      return PickFieldHook() ? PickFieldHook()(bounds, input, data_size, key_field, table, description) : nullptr;
    };
  }
  // Without the dialogs' creation events the builder is the plain one: ours takes its place.
  const tPlainRef* plain = dialogs::SelectFieldBuilder().target<tPlainRef>();
  if (plain != nullptr && *plain == &dialogs::CreateIntInpt_Ref) {
    s.saved = dialogs::SelectFieldBuilder();
    s.replaced = true;
    // Going through InputRefHook lets tScopedChangeSense act on this path too, as it does on the
    // creation event.
    dialogs::SelectFieldBuilder() = [](const tRect& bounds, dblayer::tIARecord* record, int field, cellui::tView* input) {
      return InputRefHook() ? InputRefHook()(bounds, record, field, input) : nullptr;
    };
  }
}

void DonePickFields() {
  tPickState& s = PickState();
  if (!s.on) return;
  core::RemoveAppEventHandler(dialogs::kEvCreateSelect, core::Proc2EventHandler(AnswerSelectField));
  if (s.replaced) dialogs::SelectFieldBuilder() = s.saved;
  if (s.pick_set) dialogs::PickFieldHook() = nullptr;
  // Resetting the state drops the saved builder and allows a later InitPickFields to start afresh.
  s = tPickState();
}

}  // namespace dataentry
