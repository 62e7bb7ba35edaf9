// The kinds' data as streams before "2.1" kept it: an object of an older class after the
// special request's own data. Each is read, waits for the end of the load, hands its data to
// today's handler of its kind and goes. Nothing writes these classes.
//
// Stored forms (a versioned block each; short strings are a length byte and the characters):
//   tRecordRequest    v1: operation, kind, four operand field names, interval mode, 16 bytes of
//                     constants, four parameter names, four sources; v2: the operands as
//                     trans-info paths
//   tDOWRequest       v1: operation, two day limits, the date field's name
//   tTechInfoRequest  v1: operation, moments, first date and time by Put, for 1, 5, 8, 11, 28
//                     the second date and time by Put
#include <cstring>

#include "requests/kind_support.h"
#include "requests/special_kinds.h"

namespace requests {

namespace {
constexpr size_t kNameChars = 10;
}  // namespace

// The old special request data: lives from its read to the end of the load, or dies with the
// request when the load fails.
class tUserRequest : public core::tSObject {
  VT_CLASS(tUserRequest)
 public:
  void SetOwner(tUserReq* owner) {
    owner_ = owner;
    core::InstallEventHandler(owner_, core::kEvClose,
                              core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  }

 protected:
  // Asks for the end of the load.
  void WaitForCommit(core::tStream& s) {
    core::InstallEventHandler(&s, core::kEvGraphLoaded,
                              core::tEventHandler::Of<&tUserRequest::HandleLoadCommit>(this));
  }
  // Gives the owner today's handler with the data.
  virtual void MoveData() {}

  tUserReq* owner_ = nullptr;

 private:
  void HandleLoadCommit(core::tEventCall& call) {
    core::RemoveEventHandler(core::EventObject(call), core::kEvGraphLoaded,
                             core::tEventHandler::Of<&tUserRequest::HandleLoadCommit>(this));
    // Kept for an owner, it is its own until now; read anywhere else (a damaged stream), it
    // belongs to whoever read it.
    if (owner_ == nullptr) return;
    MoveData();
    core::tSObject* self = this;
    core::DisposeObject(self);
  }
};
VT_DEFINE_CLASS(tUserRequest, core::tSObject, 0)

class tRecordRequest : public tUserRequest {
  VT_CLASS(tRecordRequest)
 public:
  void Load(core::tStream& s) override {
    core::tVersionRec version;
    core::ReadVersion(s, version);
    if (version.Version != 1 && version.Version != 2) {
      s.Seek(version.End);
      return;
    }
    operation_ = s.ReadU8();
    kind_ = s.ReadU8();
    load_state_ = version.Version == 1 ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
      if (version.Version == 1) {
        names_[i] = kinds::ReadShort(s, kNameChars);
      } else if (!dblayer::ReadTransInfo(s, paths_[i]) ||
                 (paths_[i] != nullptr && paths_[i]->steps.back().outgoing < 1)) {
        load_state_ = 255;
      }
    }
    mode_ = s.ReadU8();
    s.ReadRaw(constants_, sizeof constants_);
    for (std::string& name : param_names_) name = kinds::ReadShort(s, kNameChars);
    s.ReadRaw(sources_, sizeof sources_);
    if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
    s.Seek(version.End);
    WaitForCommit(s);
  }

 protected:
  void MoveData() override {
    auto* hnd = new tRecordRequestHnd(owner_);
    for (int i = 0; i < 4; ++i) {
      hnd->names_[i] = names_[i];
      hnd->paths_[i] = std::move(paths_[i]);
      hnd->param_names_[i] = param_names_[i];
      hnd->sources_[i] = sources_[i];
    }
    hnd->load_state_ = load_state_;
    hnd->operation_ = operation_;
    hnd->kind_ = kind_;
    hnd->mode_ = mode_;
    std::memcpy(hnd->constants_, constants_, sizeof constants_);
    owner_->SetKind(kKindRecord);
  }

 private:
  std::string names_[4];
  uint8_t load_state_ = 0;
  dblayer::PTransInfo paths_[4];
  uint8_t operation_ = 0;
  uint8_t kind_ = 0;
  uint8_t mode_ = 0;
  std::string param_names_[4];
  uint8_t sources_[4] = {};
  uint8_t constants_[16] = {};
};
VT_DEFINE_CLASS(tRecordRequest, tUserRequest, 0)

class tDOWRequest : public tUserRequest {
  VT_CLASS(tDOWRequest)
 public:
  void Load(core::tStream& s) override {
    core::tVersionRec version;
    core::ReadVersion(s, version);
    if (version.Version == 1) {
      operation_ = s.ReadU8();
      first_ = kinds::ReadDOWLimit(s);
      second_ = kinds::ReadDOWLimit(s);
      field_name_ = kinds::ReadShort(s, kNameChars);
      load_state_ = 1;
      if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
    }
    s.Seek(version.End);
    // Even without data the request becomes a day-of-week request with its defaults.
    WaitForCommit(s);
  }

 protected:
  void MoveData() override {
    auto* hnd = new tDOWRequestHnd(owner_);
    hnd->load_state_ = load_state_;
    hnd->field_name_ = field_name_;
    hnd->operation_ = operation_;
    hnd->first_ = std::move(first_);
    hnd->second_ = std::move(second_);
    hnd->field_ = -1;
    owner_->SetKind(kKindDOW);
  }

 private:
  uint8_t load_state_ = 0;
  std::string field_name_;
  uint8_t operation_ = 0;
  std::unique_ptr<tDOWLimit> first_;
  std::unique_ptr<tDOWLimit> second_;
};
VT_DEFINE_CLASS(tDOWRequest, tUserRequest, 0)

class tTechInfoRequest : public tUserRequest {
  VT_CLASS(tTechInfoRequest)
 public:
  void Done() override {
    for (tLimit*& limit : limits_) {
      core::DisposeObject(limit);
      limit = nullptr;
    }
    tUserRequest::Done();
  }
  void Load(core::tStream& s) override {
    core::tVersionRec version;
    core::ReadVersion(s, version);
    if (version.Version == 1) {
      operation_ = s.ReadU8();
      moments_ = s.ReadU8();
      limits_[0] = kinds::GetLimit(s);
      limits_[1] = kinds::GetLimit(s);
      if (IsRangeOperation(operation_)) {
        limits_[2] = kinds::GetLimit(s);
        limits_[3] = kinds::GetLimit(s);
      }
      if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
    }
    s.Seek(version.End);
    WaitForCommit(s);
  }

 protected:
  void MoveData() override {
    auto* hnd = new tTechInfoRequestHnd(owner_);
    hnd->SetOperation(operation_);
    hnd->SetMoments(moments_);
    for (int slot = 0; slot < 4; ++slot) {
      hnd->SetLimit(slot, limits_[slot]);
      limits_[slot] = nullptr;
    }
    owner_->SetKind(kKindTechInfo);
  }

 private:
  uint8_t operation_ = 0;
  uint8_t moments_ = 0;
  tLimit* limits_[4] = {};  // owned until handed over
};
VT_DEFINE_CLASS(tTechInfoRequest, tUserRequest, 0)

namespace {

// The old data follows the request: an old class is kept for the end of the load, anything
// else is read and let go.
void LoadOldUserReq(core::tEventCall& call) {
  auto* e = static_cast<tEvent_LoadOldUserReq*>(call.Data);
  core::tSObject* object = e->Stream->Get();
  if (auto* old = dynamic_cast<tUserRequest*>(object); old != nullptr && e->Request != nullptr) {
    old->SetOwner(e->Request);
  } else {
    core::DisposeObject(object);
  }
  call.Handled = true;
}

}  // namespace

void InitOldRequests() {
  core::InstallAppEventHandler(kEvLoadOldUserReq, core::Proc2EventHandler(LoadOldUserReq));
  core::RegisterTypes({tUserRequest::StaticClass(), tRecordRequest::StaticClass(),
                       tDOWRequest::StaticClass(), tTechInfoRequest::StaticClass()});
}

void DoneOldRequests() {
  core::RemoveAppEventHandler(kEvLoadOldUserReq, core::Proc2EventHandler(LoadOldUserReq));
}

}  // namespace requests
