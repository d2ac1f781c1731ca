// What a child printed as JSON (qmfetch --explain --json); output that does
// not parse fails the test, with the child described.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/ChildProcess.h"

namespace e2e
{
inline nlohmann::json ParseJson(const CChildResult& result)
{
    try
    {
        return nlohmann::json::parse(result.sOut);
    }
    catch (const nlohmann::json::exception& error)
    {
        ADD_FAILURE() << "not JSON: " << error.what() << "\n" << Describe(result);
        return nlohmann::json();
    }
}
} // namespace e2e
