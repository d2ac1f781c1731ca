// The qmfetch and qmlist command lines of README.md and docs/*.md, as
// doc_commands.py writes them at test time (the test docs.tool-lines), each
// parsed by the tool's own parser: a misspelled option, a missing URL or
// name, or options that do not go together fail here, with the page and
// line.
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestPaths.h"
#include "tools/qmfetch/FetchOptions.h"
#include "tools/qmlist/ListOptions.h"

namespace
{
// One line of the file: the tool, where the line is, then its arguments,
// tab-separated.
struct CToolLine
{
    std::string sTool;
    std::string sLocation;
    std::vector<std::wstring> arguments;
};

std::vector<CToolLine> ReadToolLines()
{
    std::vector<CToolLine> lines;
    std::ifstream file(QM_DOC_TOOL_LINES, std::ios::binary);
    std::string sLine;
    while (std::getline(file, sLine))
    {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab = sLine.find('\t'); tab != std::string::npos; tab = sLine.find('\t', start))
        {
            fields.push_back(sLine.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(sLine.substr(start));
        CToolLine line;
        line.sTool = fields[0];
        line.sLocation = fields.size() > 1 ? fields[1] : std::string();
        for (std::size_t i = 2; i < fields.size(); ++i)
            line.arguments.push_back(testpaths::Widen(fields[i]));
        lines.push_back(std::move(line));
    }
    return lines;
}

std::size_t CountOf(const std::vector<CToolLine>& lines, const std::string& sTool)
{
    std::size_t count = 0;
    for (const CToolLine& line : lines)
    {
        if (line.sTool == sTool)
            ++count;
    }
    return count;
}
} // namespace

// The pages show both tools; a line of another tool means the file is not
// the one the checker writes.
TEST(DocToolLines, ThePagesShowBothTools)
{
    std::ifstream file(QM_DOC_TOOL_LINES, std::ios::binary);
    ASSERT_TRUE(file) << QM_DOC_TOOL_LINES;
    const std::vector<CToolLine> lines = ReadToolLines();
    EXPECT_GT(CountOf(lines, "qmfetch"), 0u);
    EXPECT_GT(CountOf(lines, "qmlist"), 0u);
    EXPECT_EQ(lines.size(), CountOf(lines, "qmfetch") + CountOf(lines, "qmlist"));
}

TEST(DocToolLines, EveryQmfetchLineParses)
{
    for (const CToolLine& line : ReadToolLines())
    {
        if (line.sTool != "qmfetch")
            continue;
        qmfetch::CFetchOptions options;
        std::wstring sError;
        EXPECT_TRUE(qmfetch::ParseOptions(line.arguments, options, sError))
            << line.sLocation << ": qmfetch: " << testpaths::Narrow(sError);
    }
}

TEST(DocToolLines, EveryQmlistLineParses)
{
    for (const CToolLine& line : ReadToolLines())
    {
        if (line.sTool != "qmlist")
            continue;
        qmlist::CListOptions options;
        std::wstring sError;
        EXPECT_TRUE(qmlist::ParseOptions(line.arguments, options, sError))
            << line.sLocation << ": qmlist: " << testpaths::Narrow(sError);
    }
}
