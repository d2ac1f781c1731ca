// Resource ids of Quillmarsh.dll, shared by the resource script and the code.
#pragma once

#define IDS_PROJNAME 100
// Registration scripts ("REGISTRY"): the APPID, and the class with its
// ProgIDs and the scheme's handler key.
#define IDR_QUILLMARSH_APPID 101
#define IDR_QUILLMARSHOLE 102
