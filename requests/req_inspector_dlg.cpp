// The request editor's window: its buttons, opening and saving through the request files, the
// parameter record, the privilege level of a node, the copy of the lines as text, and the
// count of editor windows open at once.
#include <algorithm>
#include <string>
#include <vector>

#include "core/core.h"
#include "requests/kind_editors.h"
#include "requests/rec_dialogs.h"
#include "requests/req_api.h"
#include "requests/req_inspector.h"
#include "requests/request_files_dlg.h"

namespace requests {

using cellui::tRect;

namespace {

// Runs the request view inside a modal window and settles who owns the edited tree afterwards.
// ExecReqInspector picks the caller's tree or a copy, builds the dialog around it and takes the
// result back from the view. Meanwhile the open, save and parameter buttons reach HandleEvent as
// broadcasts; their handlers work on the request the view holds and pass it, or its replacement,
// to ReSetRequest so that the lines are rebuilt. The count of open windows is shared state that
// limits nesting and shifts each new window.
constexpr uint16_t kAcceptHelpCtx = 903, kParamsHelpCtx = 1008, kOpenHelpCtx = 1010, kSaveHelpCtx = 1009;
constexpr uint16_t kWindowHelpCtx = 933;
constexpr int kLargestGap = 4;

// Raised just before ExecView and lowered on both its normal and its exceptional exit; a missed
// decrement would use up one of the kMaxInspectors places until the program ends.
int g_open = 0;

// Destroys the dialog on every way out of the scope, early returns and exceptions included. The
// inner view goes with it, so a request that must survive has to be released from the view first.
struct ViewDrop {
  cellui::tView* v;
  ~ViewDrop() {
    if (v != nullptr) cellui::DestroyView(v);
  }
};

// The tildes mark the hot key in a caption and take no screen cell, so counting them would make
// the button too wide.
std::string WithoutTildes(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '~') out += c;
  return out;
}

void Warn(const std::string& text) { core::MessageBox(text, cellui::mfWarning | cellui::mfOKButton); }

// The nodes of the tree the session may not change, each as its level and its line.
std::vector<std::string> ProtectedNodes(tRequest* tree) {
  std::vector<std::string> out;
  if (tree == nullptr) return out;
  const uint8_t level = inspector::SessionLevel();
  // A merge renumbers and re-indents: the line is taken after its number.
  auto note = [&](tRequest* node) {
    // The level is the high byte of the flags, and a lower number is a stricter one: a session at
    // level 2 may change nodes of level 2 and up, while a node of level 1 is listed as protected.
    if ((node->Flags() >> 8) >= level) return;
    const std::string line = DrawReq(node);
    const size_t number_end = line.find(kMarkClose);
    out.push_back(std::to_string(node->Flags() >> 8) + " " +
                  (number_end == std::string::npos ? line : line.substr(number_end)));
  };
  note(tree);
  ForBranch(tree, note);
  // std::includes in KeepsProtected needs both lists sorted; sorting also makes a node's position
  // in the tree irrelevant.
  std::sort(out.begin(), out.end());
  return out;
}

// Whether every protected node of `current` is still there (as a copy) in `loaded`.
bool KeepsProtected(tRequest* current, tRequest* loaded) {
  const std::vector<std::string> wanted = ProtectedNodes(current);
  // At session level 0 no node can have a lower level, so the list is empty and any loaded request
  // passes.
  if (wanted.empty()) return true;
  const std::vector<std::string> got = ProtectedNodes(loaded);
  // Duplicates count: two equal protected lines in the edited request need two in the loaded one.
  return std::includes(got.begin(), got.end(), wanted.begin(), wanted.end());
}

// A copy of a root or of a sub-request.
tRequest* CopyOf(tRequest* request) {
  if (auto* root = dynamic_cast<tRootReq*>(request)) return CopyReq(root);
  if (auto* sub = dynamic_cast<tReqLimit*>(request)) {
    // A sub-request is copied by way of a temporary root, which is freed here once a new
    // sub-request for the same condition has been made from it. A request of another type gives
    // null, and ExecReqInspector then opens no window.
    core::Owned<tRootReq> lent(ReqLimitToRootReq(sub));
    return RootReqToReqLimit(lent.get(), sub->Condition());
  }
  return nullptr;
}

class tReqInspectorDlg : public dialogs::tDialogCont {
 public:
  tReqInspectorDlg(const tRect& bounds, std::string_view title, uint16_t flags, tRequest* request)
      : tDialogCont(bounds, title), flags_(flags) {
    HelpCtx = kWindowHelpCtx;
    auto* h = new cellui::tScrollBar(tRect{{1, 14}, {69, 15}});
    Insert(h);
    auto* v = new cellui::tScrollBar(tRect{{69, 1}, {70, 14}});
    Insert(v);
    inspector_ = new tReqInspector(tRect{{1, 1}, {69, 14}}, h, v, flags, request);
    Insert(inspector_);
    // The buttons are all created at the same place; PlaceButtons spreads them out once the last
    // one is inserted.
    auto button = [&](const char* text, uint16_t command, uint8_t bflags, uint16_t help) {
      auto* b = new cellui::tButton(tRect{{1, 16}, {12, 18}}, text, command, bflags);
      b->HelpCtx = help;
      Insert(b);
    };
    button("Принять", cellui::cmOK, cellui::bfDefault, kAcceptHelpCtx);
    // The button depends on kRiAddParams but the command runs under kRiParams, so a mode needs
    // both bits. Of the preset modes, kRiBrowser (0x7F) is the one that has them.
    if (flags & kRiAddParams) button("Па~р~аметры", cmReqParams, cellui::bfBroadcast, kParamsHelpCtx);
    if ((flags & kRiNoFiles) == 0) {
      button("~О~ткрыть", cmReqOpen, cellui::bfBroadcast, kOpenHelpCtx);
      button("~С~охранить", cmReqSave, cellui::bfBroadcast, kSaveHelpCtx);
    }
    button("Помощь", cellui::cmHelp, cellui::bfNormal, kWindowHelpCtx);
    PlaceButtons(this, true, Width, kLargestGap);
    inspector_->Select();
  }

  tReqInspector* Inspector() const { return inspector_; }

  void HandleEvent(cellui::TEvent& e) override {
    // The base class handles the event first; what is then neither a broadcast nor a command is
    // left alone, so Command is not read for other kinds of event.
    tDialogCont::HandleEvent(e);
    if (e.What != cellui::evBroadcast && e.What != cellui::evCommand) return;
    switch (e.Command) {
      case cmReqOpen:
        ClearEvent(e);
        // A refused or unreadable request is shown; the edited one stays.
        try {
          Open();
        } catch (const core::Exception& error) {
          core::MessageBox(cellui::ShownErrorText(error), cellui::mfError | cellui::mfOKButton);
        }
        break;
      case cmReqSave:
        ClearEvent(e);
        // RemoveUnusedParam is false just for Cancel, so both Yes and No go on to store the
        // request. The reset below runs in each case, because the parameter record may have been
        // replaced.
        if (RemoveUnusedParam(inspector_->Request())) PutRequest(inspector_->Request());
        inspector_->ReSetRequest(inspector_->Request());
        break;
      case cmReqParams:
        ClearEvent(e);
        if (flags_ & kRiParams) Params();
        break;
    }
  }

 private:
  void Open() {
    tRequest* current = inspector_->Request();
    // The table a request was stored for is judged before loading moves it to the edited one's.
    bool other_table = false;
    // Refusing inside the callback leaves no loaded request, just as a cancelled choice may;
    // other_table tells the two apart, so that the refusal is announced and the other case ends
    // quietly.
    core::Owned<tRequest> loaded(GetRequest(current, [&](tRootReq& stored) {
      other_table = (flags_ & kRiSameTable) != 0 && stored.GetTable() != current->GetTable();
      return !other_table;
    }));
    if (other_table) {
      Warn(kMsgOtherTable);
      return;
    }
    if (loaded == nullptr) return;
    if ((flags_ & kRiParams) == 0) {
      tRootReq* root = loaded->GetRoot();
      // The test is for a root that brings its own parameters; a loaded sub-request is not judged
      // by the parameters of the root it belongs to.
      if (root != nullptr && root->ParamRec() != nullptr && root->ParamRec()->FieldNum() > 0 && root == loaded.get()) {
        loaded.reset();
        core::RaiseLogged(kMsgParamsNotAllowed);
      }
    }
    // Nodes the session may not change stay: a request that would drop them is refused.
    if (!KeepsProtected(current, loaded.get())) {
      loaded.reset();
      core::MessageBox(kMsgNoChange, cellui::mfError | cellui::mfOKButton);
      return;
    }
    // The view frees the request it held and takes this one over, so `current` must not be used
    // after this call.
    inspector_->ReSetRequest(loaded.release());
  }

  void Params() {
    tRootReq* root = inspector_->EditedRoot();
    if (root == nullptr) return;
    dblayer::tMemRecord* before = root->ParamRec();
    dblayer::tIARecord* got = EditRec(before, "Параметры запроса", &CanChange, this);
    // An unchanged pointer means the root still has its own record; setting happens just for a
    // different one.
    if (got != before) root->SetParamRec(static_cast<dblayer::tMemRecord*>(got));
    inspector_->ReSetRequest(inspector_->Request());
  }

  static bool CanChange(void* user, const std::string& name, const dblayer::tRFDescr& descr, int change) {
    // Params passes `this` as the user pointer, so the callback is valid while EditRec runs inside
    // it.
    auto* self = static_cast<tReqInspectorDlg*>(user);
    const bool ok = CanChangeReqParam(self->inspector_->Request(), name, descr.Name, descr.Type, uint16_t(change));
    self->inspector_->DrawView();
    return ok;
  }

  uint16_t flags_;
  tReqInspector* inspector_ = nullptr;
};

// The additional request of a group projection, edited in place.
bool InspectInPlace(tRootReq* request, uint16_t options) {
  tRequest* held = request;
  // Clearing the copy bit makes the view work on the caller's tree, and without file buttons it is
  // offered no other, so `held` need not be handed back. Options 0x2F become 0xAE here.
  const bool accepted = ExecReqInspector(uint16_t(options & ~kRiCopy & ~kRiSameTable) | kRiNoFiles, "", held);
  return accepted;
}

tReqInspectorHook g_previous_hook = nullptr;

}  // namespace

int OpenInspectors() { return g_open; }

void tReqInspector::EditItemRights(int line) {
  const uint8_t session = inspector::SessionLevel();
  // Levels may be edited by sessions at level 0 or 1.
  if (session > 1 || line < 0 || line >= int(lines_.size())) return;
  tRequest* node = lines_[size_t(line)];
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return;
  uint8_t level = uint8_t(node->Flags() >> 8);
  auto* dlg = new dialogs::tDialogCont(tRect{{15, 6}, {59, 13}}, "Свойства ограничения");
  ViewDrop drop{dlg};
  // The input writes into the local `level`, which reaches the tree after cmOK alone.
  auto* input = new dialogs::TInputByte(&level, tRect{{34, 2}, {39, 3}}, 3, 0, 255);
  dlg->tInsert(input);
  dlg->tInsert(new cellui::tLabel(tRect{{3, 2}, {33, 3}}, "~Н~еобходимый уровень доступа", input));
  dlg->tInsert(new cellui::tButton(tRect{{3, 4}, {14, 6}}, "Принять", cellui::cmOK, cellui::bfDefault));
  dlg->tInsert(new cellui::tButton(tRect{{16, 4}, {27, 6}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  dlg->tInsert(new cellui::tButton(tRect{{29, 4}, {40, 6}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  input->Select();
  if (desk->ExecView(dlg) != cellui::cmOK) return;
  // The branch below keeps no level weaker than its head's.
  SetReqRPL(node, level);
  ForBranch(node, [&](tRequest* n) {
    // With the head set to 3, a node below at 5 is brought to 3, while one at 1 is stricter
    // already and keeps its level.
    if ((n->Flags() >> 8) > level) SetReqRPL(n, level);
  });
}

void tReqInspector::CopyRequestText() {
  // The application's choice among the export master's targets.
  if (cellui::ExportMaster() == nullptr || !dialogs::ExportTargetChooser()) return;
  cellui::tExport* target = dialogs::ExportTargetChooser()();
  if (target == nullptr) return;
  struct Close {
    cellui::tExport* t;
    // An exception leaving a destructor would end the program, so a failing close is swallowed.
    // The guard is created after PrepareForImport succeeds, so a target that refused is not
    // closed.
    ~Close() {
      try {
        t->CloseImport(0, 0);
      } catch (...) {
      }
    }
  };
  if (!target->PrepareForImport(this)) return;
  Close close{target};
  target->SetVisible(false);
  for (const std::string& line : PlainLines())
    if (!target->Import(line)) break;
}

void PlaceButtons(cellui::tGroup* dialog, bool equal_widths, int width, int largest_gap) {
  std::vector<cellui::tButton*> buttons;
  for (cellui::tView* v = dialog->First(); v != nullptr; v = v->NextView()) {
    if (auto* b = dynamic_cast<cellui::tButton*>(v)) buttons.push_back(b);
    // The views form a ring, so the walk has to stop when the next one is the first again.
    if (v->NextView() == dialog->First()) break;
  }
  // The views came in front of the others as they were inserted: the ring runs newest first.
  std::reverse(buttons.begin(), buttons.end());
  const int n = int(buttons.size());
  // A single button stays where it is; the gap below divides by n - 1.
  if (n < 2) return;
  std::vector<int> widths;
  int widest = 0;
  for (cellui::tButton* b : buttons) {
    widths.push_back(int(WithoutTildes(b->Caption).size()) + 4);
    widest = std::max(widest, int(WithoutTildes(b->Caption).size()));
  }
  // Equal widths are used if they fit with the gaps: four buttons whose longest caption has 9
  // characters need 4 * 13 + 4 + 3 = 59, which fits into 70, so each becomes 13 wide.
  if (equal_widths && n * (widest + 4) + n + 3 < width) std::fill(widths.begin(), widths.end(), widest + 4);
  int total = 0;
  for (int w : widths) total += w;
  const int row_width = std::max(total + n + 3, width);
  // For those four the gap is (70 - 52 - 2) / 3 = 5, cut to 4 by largest_gap; it does not fall
  // below 1, even when the row is wider than the dialog.
  const int gap = std::min(largest_gap, std::max(1, (row_width - total - 2) / (n - 1)));
  int x = 1;
  std::vector<int> xs;
  for (int i = 0; i < n; ++i) {
    xs.push_back(x);
    x += widths[size_t(i)] + (i + 1 < n ? gap : 0);
  }
  // Centres the row: the four buttons end at column 65, so the shift is (70 - 65 - 1) / 2 = 2 and
  // they start at 3, 20, 37 and 54.
  const int shift = x < row_width ? (row_width - x - 1) / 2 : 0;
  for (int i = 0; i < n; ++i) {
    tRect r;
    buttons[size_t(i)]->GetBounds(r);
    r.A.X = int16_t(xs[size_t(i)] + shift);
    r.B.X = int16_t(r.A.X + widths[size_t(i)]);
    r.B.Y = int16_t(r.A.Y + 2);
    buttons[size_t(i)]->Locate(r);
  }
}

bool RemoveUnusedParam(tRequest* request) {
  tRootReq* root = dynamic_cast<tRootReq*>(request);
  if (root == nullptr || root->ParamRec() == nullptr) return true;
  dblayer::tMemRecord* rec = root->ParamRec();
  std::vector<dblayer::tRFDescr> descrs = RecDescriptions(rec);
  std::vector<dblayer::tRFDescr> kept;
  bool asked = false, drop = false;
  for (const dblayer::tRFDescr& d : descrs) {
    // With kParamUsed a true answer is taken as "no node uses it". The first such parameter brings
    // up the question, and its answer holds for the rest.
    const bool unused = CanChangeReqParam(root, d.Name, d.Name, d.Type, kParamUsed);
    if (unused && !asked) {
      asked = true;
      const uint16_t answer = core::MessageBox(
          kMsgUnusedParams, cellui::mfError | cellui::mfYesButton | cellui::mfNoButton | cellui::mfCancelButton);
      if (answer == cellui::cmCancel) return false;
      drop = answer == cellui::cmYes;
    }
    if (!(unused && drop)) kept.push_back(d);
  }
  if (kept.size() == descrs.size()) return true;
  dblayer::tMemRecord* made = BuildRecFromDescrs(rec->DataFName(), kept);
  if (made != nullptr) {
    std::vector<uint8_t> value;
    for (int n = 1; n <= made->FieldNum(); ++n) {
      // Values are carried over by name, because numbers shift when fields drop out: of A, B, C
      // without B, field C moves from 3 to 2.
      const int from = rec->FieldFromName(made->FieldName(n));
      if (from < 1) continue;
      value.assign(std::max<size_t>(rec->IntFieldSize(from), 8) + 1, 0);
      rec->GetField(from, value.data());
      made->SetField(n, value.data());
    }
  }
  root->SetParamRec(made);
  return true;
}

bool ExecReqInspector(uint16_t flags, std::string_view title, tRequest*& request) {
  if (g_open >= kMaxInspectors) {
    Warn(kMsgTooManyInspectors);
    return false;
  }
  if (request == nullptr) return false;
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  tRequest* edited = request;
  core::Owned<tRequest> copy;
  if (flags & kRiCopy) {
    copy.reset(CopyOf(request));
    if (copy == nullptr) return false;
    edited = copy.get();
  }
  std::string caption(title);
  if (caption.empty()) {
    dblayer::TSubSchema* table = request->GetTable();
    caption = "Запрос (" + (table != nullptr ? std::string(table->GetSubSchemaTitle()) : std::string()) + ")";
  }
  // Each nested window is moved one cell right and down: the first opens at (4, 2), the second at
  // (5, 3).
  const int16_t dx = int16_t(g_open + 4), dy = int16_t(g_open + 2);
  auto* dlg = new tReqInspectorDlg(tRect{{dx, dy}, {int16_t(70 + dx), int16_t(19 + dy)}}, caption, flags, edited);
  (void)copy.release();
  ViewDrop drop{dlg};
  ++g_open;
  uint16_t answer = cellui::cmCancel;
  try {
    answer = desk->ExecView(dlg);
  } catch (...) {
    --g_open;
    // In-place editing must take the tree out of the view before the guard destroys the dialog, or
    // the caller's request would be freed with it.
    if ((flags & kRiCopy) == 0) request = dlg->Inspector()->Release();
    throw;
  }
  --g_open;
  tReqInspector* view = dlg->Inspector();
  const bool accepted = answer == cellui::cmOK;
  if (flags & kRiCopy) {
    if (accepted) {
      // Released before the dialog goes, the edited copy outlives the view; the caller's old tree
      // is freed just in this accepted case.
      tRequest* mine = view->Release();
      FreeReqHandle(request);
      request = mine;
    }
    // Cancelled, the copy goes with the view.
  } else {
    request = view->Release();
  }
  return accepted;
}

// The hook found here is kept so that DoneReqInspector can put it back; the two calls belong in
// pairs.
void InitReqInspector() { g_previous_hook = SetReqInspectorHook(&InspectInPlace); }

void DoneReqInspector() { SetReqInspectorHook(g_previous_hook); }

}  // namespace requests
