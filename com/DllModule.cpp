#include "com/DllModule.h"

namespace com
{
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
