/*
 * Records the first live module object in a global pointer and clears it when that object dies.
 */
#include "com/AtlModule.h"

namespace com
{
CAtlModule* g_pAtlModule = nullptr;

CAtlModule::CAtlModule() noexcept
{
    if (g_pAtlModule == nullptr)
        g_pAtlModule = this;
    m_bInitFailed = FAILED(m_csStaticDataInit.Init());
}

CAtlModule::~CAtlModule()
{
    if (g_pAtlModule == this)
        g_pAtlModule = nullptr;
}
} // namespace com
