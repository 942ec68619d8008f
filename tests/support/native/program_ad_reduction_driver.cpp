// Runs the cumulative operators and the reverse rules of the reductions
// without Python, one request per line of standard input (fields split by
// tabs), one answer line each: "ok ..." or "refused MESSAGE".
//   value LABEL X            cumulative_output_value of effect 7 over X
//   reverse LABEL SHAPE X CSHAPE C
//                            the reverse rule of effect 7 with cotangent C
//                            (shape CSHAPE) over one operand "x" of shape
//                            SHAPE holding X; SHAPE "scalars" makes every
//                            entry of X its own scalar input x0, x1, ...
//                            The answer lists the adjoints of the inputs'
//                            entries (0 where none was added).
// Lists are comma-separated (empty for none), shapes like 2x3 (empty for a
// scalar); numbers print with 17 significant digits.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "program_ad/interp/value_and_gradient.hpp"
#include "program_ad/ir/operation.hpp"
#include "program_ad/ops/cumulative_reduction.hpp"

namespace pad = oqe::program_ad;

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    if (text.empty()) return out;
    for (const auto& piece : split(text, ',')) out.push_back(std::strtod(piece.c_str(), nullptr));
    return out;
}

pad::Shape shape_of(const std::string& text) {
    pad::Shape out;
    if (text.empty()) return out;
    for (const auto& piece : split(text, 'x')) out.push_back(std::strtoull(piece.c_str(), nullptr, 10));
    return out;
}

void print_list(const std::vector<double>& values) {
    std::printf("ok");
    for (std::size_t i = 0; i < values.size(); ++i) std::printf("%s%.17g", i == 0 ? " " : ",", values[i]);
    std::printf("\n");
}

void value(const std::string& label, const std::string& x) {
    auto v = pad::cumulative_reduction::cumulative_output_value(7, label, numbers(x));
    if (!v) {
        std::printf("refused %s\n", v.error().c_str());
        return;
    }
    print_list({*v});
}

void reverse(const std::string& label, const std::string& shape, const std::string& x, const std::string& cshape,
             const std::string& c) {
    const std::vector<double> entries = numbers(x);
    std::deque<std::string> names;
    std::vector<std::string_view> inputs;
    pad::ValueTable values(entries.size() + 1);
    if (shape == "scalars") {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            names.push_back("x" + std::to_string(i));
            inputs.push_back(names.back());
            values.insert_or_assign(names.back(), pad::ProgramADNumericValue::scalar(entries[i]));
        }
    } else {
        names.push_back("x");
        inputs.push_back(names.back());
        values.insert_or_assign(names.back(), pad::ProgramADNumericValue{shape_of(shape), entries});
    }
    pad::ProgramADEffect effect;
    effect.index = 7;
    effect.kind = "operation";
    effect.target = "t";
    effect.inputs = pad::IrTextList(inputs.data(), inputs.size());
    effect.operation = label;
    effect.op = pad::parse_operation(label);
    const pad::ProgramADNumericValue cotangent{shape_of(cshape), numbers(c)};
    pad::AdjointTable adjoints(names.size());
    pad::ReplayBudget budget(0);
    if (auto refused = pad::accumulate_reverse_effect(effect, cotangent, values, adjoints, budget)) {
        std::printf("refused %s\n", refused->c_str());
        return;
    }
    std::vector<double> out;
    for (const auto& name : names) {
        const pad::ProgramADNumericValue* entry = adjoints.find(name);
        const std::size_t n = values.find(name)->values.size();
        for (std::size_t i = 0; i < n; ++i) out.push_back(entry == nullptr ? 0.0 : entry->values[i]);
    }
    print_list(out);
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto f = split(line, '\t');
        if (f[0] == "value" && f.size() == 3) {
            value(f[1], f[2]);
        } else if (f[0] == "reverse" && f.size() == 6) {
            reverse(f[1], f[2], f[3], f[4], f[5]);
        } else {
            std::printf("bad request\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
