// Registers the DLL's DWARF unwind tables with the libgcc linked into it,
// in place of GCC's crtbegin.o (which crtend.o's constructor calls through
// __gcc_register_frame; the link wraps that name to the function below).
// crtbegin.o first asks the loader whether a shared libgcc is loaded
// (GetModuleHandle of libgcc_s_dw2-1.dll): Wine answers that by looking in
// every folder of the DLL path, most of the DLL's load time. And where one
// is loaded, crtbegin.o registers the tables there, where the unwinder
// linked into this DLL never looks: every throw would end in terminate.
#include <stdlib.h>

// libgcc's struct object, which it fills in: six pointers in GCC 12;
// room to spare for a later layout.
typedef struct
{
    void* apSlots[16];
} UnwindObject;

void __register_frame_info(const void* pBegin, UnwindObject* pObject);
void* __deregister_frame_info(const void* pBegin);

// This object is linked first after crtbegin.o: its tables start here and
// end at crtend.o's zero word, after everything the link brings in.
__attribute__((used, section(".eh_frame"), aligned(4))) static const char s_ehFrameBegin[] = {};

static UnwindObject s_unwindObject;

static void DeregisterUnwindTables(void)
{
    __deregister_frame_info(s_ehFrameBegin);
}

void __wrap___gcc_register_frame(void)
{
    __register_frame_info(s_ehFrameBegin, &s_unwindObject);
    // The DLL's own exit list: run when the DLL is unloaded.
    atexit(DeregisterUnwindTables);
}
