// Over the whole product configuration: the registry's stored templates are
// exactly what cli_cmd_new() parses from each record, and the candidate
// index gives exactly the candidates of the plain iteration for a large set
// of generated lines in every node.  cli_product_init() links the nodes to
// the pre-built tables, so these are the templates and indexes compared.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/match.hpp"
#include "core/node_index.hpp"
#include "core/prebuilt.hpp"
#include "core/template.hpp"
#include "hw/product.hpp"
#include "support/line_gen.hpp"
#include "support/template_picture.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::template_picture;

TEST(CatalogueTemplates, EveryRegisteredTemplateIsWhatItsRecordParsesTo) {
    cli_product_init();
    void *lib = dlopen(VX_TEST_BINARY_DIR "/libvx-cli.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Every record's ordinary parse must be one of the registered templates
    // (each taken once).
    std::ifstream names(VX_TEST_BINARY_DIR "/gen/cli_aal_catalogue_names.txt");
    std::vector<std::string> records;
    for (std::string name; std::getline(names, name);)
        if ((name.size() > 4 && name.compare(name.size() - 4, 4, "_cmd") == 0) ||
            name.rfind("cli_cmd_enter_", 0) == 0)
            records.push_back(name);
    ASSERT_EQ(records.size(), 5684u + 47u);

    std::size_t registered = 0;
    std::multiset<std::string> stored;
    for (uint32_t id = 0; id < 72; ++id) {
        const cli_node_t *node = cli_node_get_by_id(id);
        for (uint32_t i = 0; node->used && i < node->cmds.count; ++i, ++registered)
            stored.insert(template_picture(static_cast<const cli_cmd_t *>(node->cmds.data[i])));
    }
    for (const std::string &name : records) {
        auto *entry = static_cast<const cli_cmd_entry_t *>(dlsym(lib, name.c_str()));
        ASSERT_NE(entry, nullptr) << name;
        cli_cmd_t *plain = cli_cmd_new(1, entry->handler, entry->syntax, entry->help);
        // The library's copy of a handler and the test's own differ; the
        // structure must not.
        auto it = stored.find(template_picture(plain));
        EXPECT_NE(it, stored.end()) << name << ": " << entry->syntax;
        if (it != stored.end())
            stored.erase(it);
        cli::detail::cmd_free(plain);
    }
    EXPECT_GT(registered, 5684u + 47u);
}

TEST(CatalogueTemplates, TheIndexGivesThePlainCandidatesInEveryNode) {
    cli_product_init();
    uint32_t tables_count = 0;
    const cli::detail::prebuilt_node *tables = cli::detail::product_nodes(tables_count);
    ASSERT_EQ(tables_count, 72u);
    for (uint32_t id = 0; id < tables_count; ++id)
        ASSERT_TRUE(cli::detail::node_is_prebuilt(id, tables[id])) << "node " << id;
    static cli_cmd_match_t a[CLI_MATCH_MAX], b[CLI_MATCH_MAX];
    std::size_t compared = 0;
    for (uint32_t id = 0; id < 72; ++id) {
        if (!cli_node_get_by_id(id)->used)
            continue;
        for (const std::string &line : vx_test::lines_for_node(id, 2, id)) {
            cli_cmd_input_info_t *input = cli_cmd_input_info_new(line.c_str());
            ASSERT_NE(input, nullptr);
            const uint32_t total = input->token_num;
            for (uint8_t pri : {0, 1, 4}) {
                for (uint32_t n = total;; --n) {
                    uint32_t ca = 0, cb = 0;
                    uint32_t ra = cli::detail::collect_matches(pri, id, input, n, a, CLI_MATCH_MAX, &ca);
                    uint32_t rb = cli::detail::collect_matches_plain(pri, id, input, n, b, CLI_MATCH_MAX, &cb);
                    ASSERT_EQ(ra, rb) << "node " << id << " line \"" << line << "\" words " << n;
                    if (ra == 0) {
                        ASSERT_EQ(ca, cb) << "node " << id << " line \"" << line << "\" words " << n;
                        for (uint32_t k = 0; k < ca; ++k) {
                            ASSERT_EQ(a[k].cmd, b[k].cmd) << "node " << id << " line \"" << line << "\"";
                            ASSERT_EQ(a[k].tag, b[k].tag);
                            ASSERT_EQ(a[k].complete, b[k].complete);
                            // A candidate's verification may skip what the
                            // tag match has tested: same verdict, same word.
                            uint32_t ia = 99, ib = 99;
                            ASSERT_EQ(cli::detail::verify_words(input, n, a[k].cmd, true, &ia),
                                      cli::detail::verify_words(input, n, a[k].cmd, false, &ib));
                            ASSERT_EQ(ia, ib) << "node " << id << " line \"" << line << "\"";
                        }
                    }
                    ++compared;
                    if (n == 0)
                        break;
                }
            }
            cli_cmd_input_info_delete(input);
        }
    }
    EXPECT_GT(compared, 50000u);
}

} // namespace
