// Telling a record change controller from a single-record table: both carry the kind word 32,
// so callers ask by class.
#ifndef DBLAYER_DATA_CHANGER_KIND_H_
#define DBLAYER_DATA_CHANGER_KIND_H_

namespace core {
class TObject;
}

namespace dblayer {

class tData_Changer;

// The object as a controller; none for anything else (a tSimTable included).
tData_Changer* AsDataChanger(core::TObject* object);
inline bool IsDataChanger(core::TObject* object) { return AsDataChanger(object) != nullptr; }

}  // namespace dblayer

#endif  // DBLAYER_DATA_CHANGER_KIND_H_
