/*
 * While one module is registered in g_pModule, later ones neither replace nor clear it.
 */
#include "com/Module.h"

namespace com
{
CModule* g_pModule = nullptr;

CModule::CModule() noexcept
{
    if (g_pModule == nullptr)
        g_pModule = this;
    m_bInitFailed = FAILED(m_csStaticDataInit.Init());
}

CModule::~CModule()
{
    if (g_pModule == this)
        g_pModule = nullptr;
}
} // namespace com
