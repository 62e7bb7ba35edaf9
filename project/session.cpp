// The session's state and what the layers below learn of it: the user's code for the
// technical fields, the level for the defaults dialog and the desktop, the names for the status
// panel.
#include <cstring>

#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "project/config_record.h"
#include "project/rights.h"
#include "project/session_state.h"
#include "core/project_info.h"

namespace project {

namespace {

// One record holds the whole session: the accessors at the end read it, PublishSession copies its
// levels and codes into the configuration defaults, and the installed hooks read it whenever a
// lower layer calls them. A changed level or name therefore reaches the hooks at once, but the
// defaults only after another PublishSession.
tSessionState g_state;

struct tPreviousHooks {
  bool installed = false;
  dblayer::CurrentUserHook user = nullptr;
  std::function<int()> access_level;
  std::function<std::string()> station_name;
  std::function<std::string()> user_name;
  dialogs::tDeskMenuServices desk_menu;
};
tPreviousHooks g_previous;

int32_t SessionUserCodeHook() { return g_state.user_code; }

// The value is dropped silently unless IsDefault answers above zero for the name.
void SetByte(std::string_view name, uint8_t value) {
  if (IsDefault(name) > 0) SetDefaults(name, &value);
}

void SetLong(std::string_view name, int32_t value) {
  if (IsDefault(name) <= 0) return;
  uint8_t bytes[4];
  // Low byte first on any host: 0x01020304 is stored as 04 03 02 01. The unsigned cast keeps
  // negative codes well defined, so -2 becomes FE FF FF FF.
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(uint32_t(value) >> (8 * i));
  SetDefaults(name, bytes);
}

}  // namespace

tSessionState& SessionState() { return g_state; }

// Assigns in place, so references from SessionState and CurrentItemRights stay valid but now show
// default values. The published defaults are not touched.
void ResetSessionState() { g_state = tSessionState(); }

void PublishSession() {
  if (ConfigRecord() == nullptr) return;
  SetByte("УрПользов", g_state.user_level);
  SetByte("УрСтанции", g_state.station_level);
  SetByte("УрСеанса", g_state.session_level);
  SetLong("КодПользов", g_state.user_code);
  SetLong("КодСтанции", g_state.station_code);
  if (IsDefault("КатгДоступ") > 0) SetByte("КатгДоступ", g_state.access_category);
}

void InstallSessionHooks() {
  // A second pass would save the session's own hooks as the previous ones, and RemoveSessionHooks
  // could then no longer restore the originals.
  if (g_previous.installed) return;
  g_previous.installed = true;
  g_previous.user = dblayer::SetCurrentUserHook(SessionUserCodeHook);
  g_previous.access_level = dialogs::DesktopServices().AccessLevel;
  dialogs::DesktopServices().AccessLevel = [] { return int(SessionLevel()); };
  dialogs::tPanelServices& panels = dialogs::PanelServices();
  g_previous.station_name = panels.StationName;
  g_previous.user_name = panels.UserName;
  panels.StationName = [] { return g_state.station_name; };
  panels.UserName = [] { return g_state.user_name; };
  dialogs::tDeskMenuServices& menu = dialogs::DeskMenuServices();
  // The whole set is saved before three members are replaced, so removal also undoes changes made
  // to its other members in between.
  g_previous.desk_menu = menu;
  menu.AccessLevel = [] { return int(SessionLevel()); };
  menu.ProjectName = [] { return core::ProjectName(); };
  menu.AllowedMenuCodes = [] { return DeskMenuAllowedCodes(); };
}

void RemoveSessionHooks() {
  if (!g_previous.installed) return;
  dblayer::SetCurrentUserHook(g_previous.user);
  dialogs::DesktopServices().AccessLevel = g_previous.access_level;
  dialogs::PanelServices().StationName = g_previous.station_name;
  dialogs::PanelServices().UserName = g_previous.user_name;
  dialogs::DeskMenuServices() = g_previous.desk_menu;
  // Clears `installed` too, which lets InstallSessionHooks run again.
  g_previous = tPreviousHooks();
}

int32_t SessionUserCode() { return g_state.user_code; }
std::string SessionUserName() { return g_state.user_name; }
uint8_t SessionUserLevel() { return g_state.user_level; }
int32_t SessionStationCode() { return g_state.station_code; }
uint8_t SessionStationLevel() { return g_state.station_level; }
std::string SessionStationName() { return g_state.station_name; }
uint8_t SessionLevel() { return g_state.session_level; }
int32_t SessionCode() { return g_state.session_code; }
uint8_t SessionAccessCategory() { return g_state.access_category; }
std::vector<uint8_t> SessionDepartCode() { return g_state.depart_code; }
// A reference into the session state: writing through it changes the rights in force.
tItemRights& CurrentItemRights() { return g_state.item_rights; }
bool MenuRightsActive() { return g_state.menu_rights; }
void SetMenuRightsActive(bool active) { g_state.menu_rights = active; }

}  // namespace project
