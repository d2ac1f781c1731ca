#include "com/DllModule.h"

namespace com
{
// The class objects sit in atomic slots, made once and handed out without
// a lock, which an owner cannot be: each is released here, at unload.
CObjectMap::~CObjectMap()
{
    for (CObjectMapEntry& entry : *this)
    {
        if (IUnknown* pClassObject = entry.pCF.exchange(nullptr))
            pClassObject->Release();
    }
}

CObjectMapEntry* CObjectMap::Find(REFCLSID rclsid) const noexcept
{
    for (CObjectMapEntry& entry : *this)
    {
        if (entry.pclsid != nullptr && ::IsEqualCLSID(rclsid, *entry.pclsid))
            return &entry;
    }
    return nullptr;
}
} // namespace com
