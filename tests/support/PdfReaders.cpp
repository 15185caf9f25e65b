/*
 * Wraps the command-line PDF tools in functions that return parsed results for tests. RunCommand
 * spawns a program from PATH, drains its standard output and error through poll until both pipes
 * close, and then reaps it. Every reader below is built on RunCommand and parses the captured text
 * by splitting lines or matching regular expressions. A tool that cannot start yields an empty
 * result rather than an error. ReadWholeFile, PdfAppendedSection and CheckLastXrefSection read the
 * file bytes directly instead.
 */
#include "PdfReaders.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

CommandResult RunCommand(const std::vector<std::string>& argv)
{
    // The result starts with status -1 and empty strings, so each early return reports a program
    // that could not run.
    CommandResult result;
    int outPipe[2], errPipe[2];
    // With O_CLOEXEC, the pipe ends stay out of the child except where dup2 maps them onto
    // descriptors 1 and 2.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends right after the spawn; while it still held a writer, read
    // would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    // Both pipes are polled together so that a child filling one pipe buffer is never left blocked
    // while the other is being read.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to read, which then returns 0 or an error and retires
            // that pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Closes any pipe still open after poll failed with an error other than EINTR.
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal reports -1, the same as one that never ran.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool QpdfCheck(const std::filesystem::path& pdf, std::string* report)
{
    CommandResult r = RunCommand({"qpdf", "--check", pdf.string()});
    if (report)
        *report = r.out + r.err;
    // All four tests must pass: exit 0, nothing on standard error, no "WARNING" in the output, and
    // the all-clear sentence present. A run that exits 0 but warns therefore fails.
    return r.status == 0 && r.out.find("WARNING") == std::string::npos && r.err.empty() &&
        r.out.find("No syntax or stream encoding errors found") != std::string::npos;
}

std::string QpdfJson(const std::filesystem::path& pdf)
{
    return RunCommand({"qpdf", "--json", pdf.string()}).out;
}

std::map<std::string, std::string> PdfInfo(const std::filesystem::path& pdf, const std::vector<std::string>& extra)
{
    std::vector<std::string> argv{"pdfinfo"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(pdf.string());
    CommandResult r = RunCommand(argv);
    std::map<std::string, std::string> info;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The split is at the first colon, so keys never hold a colon while values may. Leading
        // spaces of the value are dropped, a line with nothing after the colon maps to the empty
        // string, and a repeated key keeps its last value.
        size_t v = line.find_first_not_of(' ', colon + 1);
        info[line.substr(0, colon)] = v == std::string::npos ? "" : line.substr(v);
    }
    return info;
}

std::vector<std::pair<double, double>> PdfPageSizes(const std::filesystem::path& pdf)
{
    std::vector<std::pair<double, double>> sizes;
    auto info = PdfInfo(pdf);
    // A first pdfinfo run gives the page count that bounds the second run; a missing or
    // non-numeric "Pages" gives 0 and an empty result.
    int pages = std::atoi(info["Pages"].c_str());
    if (pages <= 0)
        return sizes;
    CommandResult r = RunCommand({"pdfinfo", "-f", "1", "-l", std::to_string(pages), pdf.string()});
    // Only "Page N size: W x H pts" lines are kept, so the vector follows the order in which
    // pdfinfo prints the pages.
    std::regex re(R"(^Page\s+\d+ size:\s+([0-9.]+) x ([0-9.]+) pts)");
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            sizes.emplace_back(std::stod(m[1]), std::stod(m[2]));
    }
    return sizes;
}

std::vector<PdfNamedDest> PdfDests(const std::filesystem::path& pdf)
{
    std::vector<PdfNamedDest> dests;
    CommandResult r = RunCommand({"pdfinfo", "-dests", pdf.string()});
    // "     1 [ XYZ    0  792 null      ] "name"": a name may hold line ends, so a record runs to the next one.
    std::regex head(R"re((?:^|\n)\s*(\d+) \[[^\]\n]*\] ")re");
    const std::string& t = r.out;
    std::vector<std::pair<size_t, size_t>> starts; // record start, name start
    std::vector<int> pages;
    for (auto it = std::sregex_iterator(t.begin(), t.end(), head); it != std::sregex_iterator(); ++it) {
        starts.emplace_back(static_cast<size_t>(it->position(0)), static_cast<size_t>(it->position(0) + it->length(0)));
        pages.push_back(std::stoi((*it)[1]));
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        // A record runs to the start of the next header, or to the end of the output. Its name
        // ends at the last quote before that point. Example: a name starting at 30 with the next
        // record at 50 and a last quote at 45 gives the bytes 30 to 44.
        size_t end = i + 1 < starts.size() ? starts[i + 1].first : t.size();
        size_t quote = t.rfind('"', end - 1);
        // A record with no closing quote after its name start is skipped.
        if (quote == std::string::npos || quote < starts[i].second)
            continue;
        dests.push_back({pages[i], t.substr(starts[i].second, quote - starts[i].second)});
    }
    return dests;
}

std::vector<PdfUrl> PdfUrls(const std::filesystem::path& pdf)
{
    std::vector<PdfUrl> urls;
    CommandResult r = RunCommand({"pdfinfo", "-url", pdf.string()});
    // Everything on the line after "Annotation" is taken as the URL.
    std::regex re(R"(^\s*(\d+)\s+Annotation\s+([^\n]*)$)");
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, re))
            urls.push_back({std::stoi(m[1]), m[2]});
    }
    return urls;
}

std::vector<PdfOutlineEntry> PdfOutline(const std::filesystem::path& pdf)
{
    std::vector<PdfOutlineEntry> entries;
    CommandResult r = RunCommand({"pdftohtml", "-xml", "-i", "-stdout", "-q", pdf.string()});
    const std::string& x = r.out;
    size_t start = x.find("<outline");
    if (start == std::string::npos)
        return entries;
    // Depth starts at -1, so the first <outline> puts top-level items at 0 and each nested
    // <outline> adds one.
    int depth = -1;
    std::regex item(R"re(^<item(?: page="(\d+)")?>([^<]*)</item>)re");
    for (size_t pos = start; pos < x.size();) {
        if (x.compare(pos, 8, "<outline") == 0) {
            ++depth;
            // Jumps past the tag's closing '>', because the opening tag may carry attributes.
            pos = x.find('>', pos) + 1;
        } else if (x.compare(pos, 10, "</outline>") == 0) {
            // Closing the outermost outline ends the scan, so the rest of the XML is ignored.
            if (--depth < 0)
                break;
            pos += 10;
        } else if (x.compare(pos, 5, "<item") == 0) {
            size_t end = x.find("</item>", pos);
            if (end == std::string::npos)
                break;
            std::string text = x.substr(pos, end + 7 - pos);
            std::smatch m;
            if (std::regex_match(text, m, item))
                entries.push_back({m[1].matched ? std::stoi(m[1]) : 0, m[2], depth});
            pos = end + 7;
        } else {
            // Text between tags is skipped one byte at a time.
            ++pos;
        }
    }
    return entries;
}

std::vector<PdfImageRow> PdfImages(const std::filesystem::path& pdf)
{
    std::vector<PdfImageRow> rows;
    CommandResult r = RunCommand({"pdfimages", "-list", pdf.string()});
    std::istringstream lines(r.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        if (n++ < 2)
            continue; // header and rule
        std::istringstream f(line);
        PdfImageRow row;
        int num = 0, bpc = 0, comp = 0;
        std::string color, interp;
        // Columns are read in the order pdfimages prints them; the ones PdfImageRow does not keep
        // go into locals. A line that fails to parse through the object column is not added.
        f >> row.page >> num >> row.type >> row.width >> row.height >> color >> comp >> bpc >> row.enc >> interp >>
            row.object;
        if (f)
            rows.push_back(row);
    }
    return rows;
}

RgbPixel PdfPixel(const std::filesystem::path& pdf, int page, int x, int y, int dpi)
{
    RgbPixel px;
    CommandResult r = RunCommand({"pdftoppm", "-f", std::to_string(page), "-l", std::to_string(page), "-r",
        std::to_string(dpi), "-x", std::to_string(x), "-y", std::to_string(y), "-W", "1", "-H", "1", pdf.string()});
    // The image is read from standard output as a PPM.
    const std::string& p = r.out;
    // "P6\n1 1\n255\n" then three bytes.
    if (r.status != 0 || p.size() < 3 || p.compare(0, 2, "P6") != 0)
        return px;
    // Taking the last three bytes makes the header length irrelevant, since a 1 x 1 P6 image ends
    // with its single RGB triple.
    size_t at = p.size() - 3;
    px.r = static_cast<unsigned char>(p[at]);
    px.g = static_cast<unsigned char>(p[at + 1]);
    px.b = static_cast<unsigned char>(p[at + 2]);
    return px;
}

std::string ReadWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string PdfAppendedSection(const std::filesystem::path& pdf)
{
    std::string all = ReadWholeFile(pdf);
    // Uses the first "%%EOF\n"; the 6 skips the marker itself. The result is empty when there is
    // no marker or nothing follows it.
    size_t at = all.find("%%EOF\n");
    return at == std::string::npos ? std::string() : all.substr(at + 6);
}

bool CheckLastXrefSection(const std::string& file, std::string* why)
{
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    // The last startxref is taken, that is, the newest section; the 10 skips "startxref\n".
    size_t at = file.rfind("startxref\n");
    if (at == std::string::npos)
        return fail("no startxref");
    long long xref = std::atoll(file.c_str() + at + 10);
    // The offset must be positive, lie before the startxref, and land on "xref\n".
    if (xref <= 0 || static_cast<size_t>(xref) >= at || file.compare(static_cast<size_t>(xref), 5, "xref\n") != 0)
        return fail("startxref does not point at xref");
    size_t pos = static_cast<size_t>(xref) + 5;
    size_t entries = 0;
    // Reads "first count" subsection headers until the trailer.
    while (pos < at && file.compare(pos, 7, "trailer") != 0) {
        char* end = nullptr;
        long first = std::strtol(file.c_str() + pos, &end, 10);
        long count = std::strtol(end, &end, 10);
        if (*end != '\n' || first < 0 || count <= 0)
            return fail("bad subsection header");
        pos = static_cast<size_t>(end - file.c_str()) + 1;
        // Each entry is 20 bytes long, with its type letter at byte 17.
        for (long i = 0; i < count; ++i, pos += 20) {
            if (pos + 20 > at)
                return fail("truncated section");
            // Entries not marked 'n' are skipped and not counted.
            if (file[pos + 17] != 'n')
                continue;
            long long offset = std::atoll(file.c_str() + pos);
            // Only generation 0 headers are checked. Example: with first 5 and i 2, "7 0 obj" must
            // start at the entry's offset.
            std::string head = std::to_string(first + i) + " 0 obj";
            if (offset <= 0 || file.compare(static_cast<size_t>(offset), head.size(), head) != 0)
                return fail("object " + std::to_string(first + i) + " is not at its offset");
            ++entries;
        }
    }
    // A section whose entries are all free fails.
    if (entries == 0)
        return fail("empty section");
    return true;
}
