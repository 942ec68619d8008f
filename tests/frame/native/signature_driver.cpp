// Reads the text signature given as the one argument at run time, as
// registration does, and prints "required N" then one line per parameter,
// "name|default" or "name" alone, or "refused: <text>".
#include <cstdio>

#include "frame/signature.hpp"

// The same reader in a constant expression: a comma inside a quoted default
// does not end the parameter.
static_assert(oqe::parse_signature("(a, sep=', ')").count == 2);
static_assert(oqe::parse_signature("(a, sep=', ')").params[1].default_text == "', '");

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        const oqe::ParsedSignature sig = oqe::parse_signature(argv[1]);
        std::printf("required %zu\n", sig.required);
        for (std::size_t i = 0; i < sig.count; ++i) {
            const oqe::SignatureParam& p = sig.params[i];
            std::printf("%.*s", static_cast<int>(p.name.size()), p.name.data());
            if (p.has_default)
                std::printf("|%.*s", static_cast<int>(p.default_text.size()), p.default_text.data());
            std::printf("\n");
        }
    } catch (const oqe::Panic& p) {
        std::printf("refused: %s\n", p.text.c_str());
    }
    return 0;
}
