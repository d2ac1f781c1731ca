// The product list's text, edited as a writer must: only the value of
// "dependencies" in the first section "InstalledProducts" changes, and of it
// only the one name; every other line, name, blank and line end stays as it
// was. Lines are read the way the profile service reads them: a line ends at
// CR LF, at a lone CR and at a lone LF alike. Pure code-unit work with no
// platform header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/ListNames.h"

namespace qmlist
{
// Why a name can never be listed so that the handler serves it, or nullptr.
// The handler's own rule (content_rules::CanNameProduct), a comma (the
// separator), and a blank at either end (the profile service trims the
// value's ends, so the name would read back without it wherever it landed
// there).
const wchar_t* NameProblem(const std::wstring& sName);

// The value of the key as the profile service hands it out: between the
// first "=" and the line end, blanks trimmed at both ends, one pair of
// enclosing quotes taken off. Empty when the section or key is absent.
std::wstring ListValue(const std::wstring& sText);

// Why no entry of the list can be written as sName, or nullptr: empty, or
// holding a comma (the separator) or a line end. What remove refuses; it
// takes out any other entry as the list holds it, one that NameProblem
// refuses too (" Acme Help", written by hand).
const wchar_t* EntryProblem(const std::wstring& sName);

enum class EListEdit
{
    kAdd,
    kRemove,
};

// The whole text after the edit, or nothing when there is nothing to do
// (the name is listed already, or is not listed). Adding appends the name
// after the last one; removing drops every piece that equals it, code unit
// for code unit, and keeps a blank that would come to an end of the value
// inside it behind a comma. A missing key is added at the end of the section's lines, a
// missing section at the end of the text, with the text's own line end
// (CR LF, else LF, else CR; CR LF when it has none).
std::optional<std::wstring> EditList(const std::wstring& sText, EListEdit edit, const std::wstring& sName);
} // namespace qmlist
