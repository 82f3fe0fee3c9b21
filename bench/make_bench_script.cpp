// Writes the web application for the benchmarks into a folder: a boot page and a main
// script of JS-like text as large as the real one (1,168,811 bytes), generated from a
// fixed seed so that every build embeds the same bytes.
//
// make-bench-script DIR

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kScriptSize = 1'168'811;

// Holds its whole state in one integer with a constant start, so each new instance yields the same
// sequence, whatever standard library is used.
class Random {
  public:
    // splitmix64
    std::uint64_t next() {
        // The state moves by a fixed odd step and the following lines only scramble a copy of it.
        // The unsigned arithmetic wraps modulo 2^64, which the algorithm relies on.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // Gives 0 to bound - 1; bound must not be zero, since it is the divisor.
    std::size_t below(std::size_t bound) { return next() % bound; }
    // Small indexes far more often than large ones, the way a few names dominate code.
    std::size_t skewed(std::size_t bound) {
        // The top 53 bits fit a double exactly, so u lies in [0, 1).
        const double u = double(next() >> 11) / double(1ull << 53);
        // The fourth power pulls values towards zero: with bound 3000 and u = 0.5 the index is
        // 3000 * 0.0625 = 187.5, cut to 187, so about half of all draws land in the first 188
        // entries. The minimum keeps the index in range should the product round up to bound.
        return std::min(bound - 1, std::size_t(double(bound) * u * u * u * u));
    }

  private:
    std::uint64_t state_ = 0x5eed;
};

// Each word must start with a lowercase ASCII letter, because make_names capitalises the first
// letter by arithmetic.
constexpr std::array<const char*, 48> kWords = {
    "get",     "set",     "update",  "render", "value",    "state",  "props",  "children",
    "element", "invoice", "partner", "amount", "tax",      "date",   "total",  "create",
    "use",     "handle",  "click",   "format", "currency", "list",   "item",   "index",
    "key",     "ref",     "effect",  "memo",   "context",  "action", "type",   "payload",
    "error",   "loading", "data",    "fetch",  "response", "query",  "filter", "sort",
    "label",   "title",   "button",  "input",  "table",    "row",    "page",   "route"};

// These go between double quotes unescaped, so an entry must contain no quote or backslash. The
// Cyrillic ones put multi-byte UTF-8 into the script.
constexpr std::array<const char*, 12> kTexts = {
    "flex items-center gap-2",  "Фактура",           "Партнер",      "Вкупно",
    "text-sm text-gray-500",    "Зачувај",           "Откажи",       "application/json",
    "px-4 py-2 rounded border", "Датум на издавање", "Износ со ДДВ", "Cannot read property"};

// Builds 3000 names, repeats allowed: every third joins two words, the others have one to three
// characters. Mixing the kinds by position matters because skewed() favours low indexes; with the
// kinds in separate blocks, one of them would crowd out the other.
std::vector<std::string> make_names(Random& random) {
    static const char kFirst[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$";
    static const char kRest[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        if (i % 3 == 0) {
            name = kWords[random.below(kWords.size())];
            std::string second = kWords[random.below(kWords.size())];
            // Turns "get" and "state" into "getState".
            second[0] = char(second[0] - 'a' + 'A');
            name += second;
        } else {
            // sizeof counts the terminating NUL, hence the minus one.
            name += kFirst[random.below(sizeof kFirst - 1)];
            // Adds zero, one or two further characters.
            for (std::size_t n = random.below(3); n > 0; --n) {
                name += kRest[random.below(sizeof kRest - 1)];
            }
        }
        names.push_back(std::move(name));
    }
    return names;
}

// Appends random statements until the next one would not fit, drops that one and pads the rest
// with a comment. Names are drawn independently of each other, so the result resembles code in its
// text but is no runnable program.
std::string make_script() {
    Random random;
    const std::vector<std::string> names = make_names(random);
    // The three helpers share one generator, so adding or removing a single draw changes all the
    // text after it.
    const auto name = [&] { return names[random.skewed(names.size())]; };
    // Numbers run from 0 to 4999, small ones being far more frequent.
    const auto number = [&] { return std::to_string(random.skewed(5000)); };
    const auto text = [&] {
        return std::string("\"") + kTexts[random.below(kTexts.size())] + "\"";
    };

    std::string script;
    std::string statement;
    while (true) {
        // The eight statement shapes are equally likely; default stands for 7.
        switch (random.below(8)) {
            case 0:
                statement = "function " + name() + "(" + name() + "," + name() + "){return " +
                            name() + "." + name() + "(" + name() + "," + number() + ")}";
                break;
            case 1:
                statement = "const " + name() + "=" + name() + "(" + name() + ",{" + name() + ":" +
                            name() + "," + name() + ":" + text() + "});";
                break;
            case 2:
                statement = "if(" + name() + "&&" + name() + "." + name() + "){" + name() + "=" +
                            name() + "." + name() + "+" + number() + "}else{" + name() + "(" +
                            name() + ")}";
                break;
            case 3:
                statement = name() + ".prototype." + name() + "=function(" + name() + "){var " +
                            name() + "=this." + name() + ";return " + name() + "?" + name() + "." +
                            name() + "(" + name() + "):null};";
                break;
            case 4:
                statement = "export const " + name() + "=(" + name() + "," + name() + ")=>" +
                            name() + ".filter(" + name() + "=>" + name() + "." + name() +
                            "===" + name() + ");";
                break;
            case 5:
                statement = "var " + name() + "=[" + number() + "," + number() + "," + number() +
                            "," + text() + "];";
                break;
            case 6:
                statement = name() + "(" + text() + "," + name() + "." + name() + ");";
                break;
            default:
                statement = "for(let " + name() + "=0;" + name() + "<" + name() + ".length;i++)" +
                            name() + "+=" + name() + "[i];\n";
                break;
        }
        // The 4 keeps room for the comment's opening and closing marks, so the subtraction below
        // cannot wrap around. If 1,168,700 bytes are written when the loop stops, 111 remain: 107
        // dashes and the 4 mark characters.
        if (script.size() + statement.size() + 4 > kScriptSize) {
            break;
        }
        script += statement;
    }
    // A comment fills up to the exact size.
    script += "/*" + std::string(kScriptSize - script.size() - 4, '-') + "*/";
    return script;
}

// The script's address must match the file name that main() writes and the path the serving
// benchmark asks for.
constexpr const char* kBootPage =
    "<!doctype html>\n<html><head><meta charset=\"UTF-8\" />"
    "<script type=\"module\" src=\"/assets/index-DGgvZ2_W.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>\n";

// A file that could not be opened leaves the stream failed, so that case returns false as well.
bool write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    // Flushing before the test brings out write errors that would otherwise surface only in the
    // destructor, where nobody sees them.
    return bool(out.flush());
}

}  // namespace

// Exits with 2 for wrong usage and 1 when a folder or file cannot be written, so a build step can
// stop on either.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-bench-script DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code error;
    // Creates DIR itself too when it is absent; folders that already exist are no error, and
    // existing files are overwritten.
    fs::create_directories(dir / "assets", error);
    if (error || !write_file(dir / "index.html", kBootPage) ||
        !write_file(dir / "assets" / "index-DGgvZ2_W.js", make_script())) {
        std::fprintf(stderr, "make-bench-script: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
