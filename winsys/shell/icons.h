// Icons of a module's resources (LoadIconW).
//
// Nothing draws icons here; an icon handle only names the icon group
// resource it was loaded from, so that a dialog can tell a given icon from
// none.

#ifndef WINSYS_SHELL_ICONS_H_
#define WINSYS_SHELL_ICONS_H_

#include "winsys/base/win_types.h"
#include "winsys/shell/dialogs.h"

namespace winsys {

// The group-icon resource type.
inline constexpr uint16_t RT_GROUP_ICON_ID = 14;

// The icon group `name` (a name or MAKEINTRESOURCEW id) of `instance` (null:
// the program's own module). The handle is shared and valid while the
// module is loaded; it is never destroyed. Null, with FindResourceW's last
// error, when the module has no such icon.
HICON LoadIconW(HINSTANCE instance, const char16_t* name);

}  // namespace winsys

#endif  // WINSYS_SHELL_ICONS_H_
