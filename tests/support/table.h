// The tables of cases in tests/data/ (sessions.tsv, batch.tsv) as the C++ tests read them: one
// case a line, its fields separated by tabs, the first a name and the others bytes written with
// escapes; lines that are empty or start with '#' are comments. The end-to-end tests read the
// same tables (tests/e2e/p2p_e2e.py).
#pragma once

#include <cctype>
#include <cstddef>
#include <fstream>
#include <ios>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace p2p::test {

// One line of a table, decoded. A line that cannot be read becomes a row whose `problem` says
// why, so that it fails as a test of its own.
struct TableRow {
    std::string name;                 // the table's name in CamelCase, as test names allow
    std::vector<std::string> fields;  // the fields after the name, unescaped
    std::string problem;
};

// Names the row in test output instead of dumping its bytes.
inline void PrintTo(const TableRow& row, std::ostream* os) {
    *os << row.name;
}

// "byte 0x80 is unknown" becomes "Byte0x80IsUnknown".
inline std::string caseName(std::string_view name) {
    std::string result;
    bool wordStart = true;
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            wordStart = true;
        } else {
            result +=
                wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            wordStart = false;
        }
    }
    return result;
}

// The byte a one-letter escape stands for, or -1.
inline int escapedByte(char letter) {
    switch (letter) {
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        case 'f':
            return '\f';
        case '\\':
            return '\\';
        default:
            return -1;
    }
}

// The tables' escapes: \n \r \t \v \f \\ and \xHH. False on any other backslash.
inline bool unescape(std::string_view field, std::string& bytes) {
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            bytes += field[i];
        } else if (i + 1 < field.size() && escapedByte(field[i + 1]) >= 0) {
            bytes += static_cast<char>(escapedByte(field[i + 1]));
            i += 1;
        } else if (i + 3 < field.size() && field[i + 1] == 'x' &&
                   std::isxdigit(static_cast<unsigned char>(field[i + 2])) != 0 &&
                   std::isxdigit(static_cast<unsigned char>(field[i + 3])) != 0) {
            bytes += static_cast<char>(std::stoi(std::string(field.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Line `lineNumber` of the table `table`, which has `fields` fields, the name among them.
inline TableRow parseTableRow(std::string_view line, std::size_t fields, int lineNumber,
                              std::string_view table) {
    TableRow row;
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) {
            break;
        }
        start = tab + 1;
    }
    if (parts.size() != fields) {
        row.problem = "not " + std::to_string(fields) + " tab-separated fields";
    } else {
        row.name = caseName(parts[0]);
        for (std::size_t i = 1; i < parts.size() && row.problem.empty(); ++i) {
            if (!unescape(parts[i], row.fields.emplace_back())) {
                row.problem = "bad escape";
            }
        }
        if (row.name.empty()) {
            row.problem = "no name";
        }
    }
    if (!row.problem.empty()) {
        row.name = "Line" + std::to_string(lineNumber);
        row.fields.assign(fields - 1, "");
        row.problem =
            std::string(table) + " line " + std::to_string(lineNumber) + ": " + row.problem;
    }
    return row;
}

// Every case of the table at `path`, which has `fields` fields; a table that cannot be read is one
// row that says so.
inline std::vector<TableRow> readTable(const std::string& path, std::size_t fields) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {TableRow{"Table", std::vector<std::string>(fields - 1), "cannot read " + path}};
    }
    const std::string table = path.substr(path.find_last_of("/\\") + 1);
    std::vector<TableRow> rows;
    std::string line;
    for (int lineNumber = 1; std::getline(file, line); ++lineNumber) {
        if (!line.empty() && line[0] != '#') {
            rows.push_back(parseTableRow(line, fields, lineNumber, table));
        }
    }
    return rows;
}

}  // namespace p2p::test
