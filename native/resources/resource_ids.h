// The numbers the executable's resources are stored under and the window loads them by. Read by
// the resource compiler as well as by C++, so it holds plain numbers only.
#ifndef QUILLMERE_RESOURCE_IDS_H
#define QUILLMERE_RESOURCE_IDS_H

// The application icon, at IDI_APPLICATION's number: Windows' own lookups of a program's icon
// take the first icon group, and the window asks for it by this number.
#define QUILLMERE_ICON_ID 32512

// The window's cursor: the system's arrow, at IDC_ARROW's number, loaded from Windows rather than
// from the executable.
#define QUILLMERE_CURSOR_ID 32512

#endif
