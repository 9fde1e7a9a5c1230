// list, frame and table: the catalogue and its frames, no line involved.
#include <iostream>
#include <memory>

#include "tool/cli.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"
#include "tool/quote.hpp"
#include "tool/render.hpp"

namespace kavrel::tool {

// Registration only binds options and stores runners; nothing is printed or checked until a runner
// is called. The option objects are shared pointers because the parser writes into them after this
// function has returned, and the copy held by each runner keeps them alive.
void add_basic_commands(CLI::App& app, std::vector<Subcommand>& out) {
  // list
  auto list_json = std::make_shared<bool>(false);
  CLI::App* list = app.add_subcommand("list",
                                      "the 30 protocols: index, name, serial format, "
                                      "how many of the 40 operations each supports");
  list->add_flag("--json", *list_json, "one JSON array, for scripts");
  list->footer("Example:\n  kavrel list --json");
  out.push_back({list, [list_json] {
                   std::cout << render_list(*list_json);
                   return 0;
                 }});

  // frame
  struct FrameOptions {
    RequestArgs request;
    std::string format = "hex";
  };
  auto f = std::make_shared<FrameOptions>();
  CLI::App* frame = app.add_subcommand("frame", "print the frame of one operation");
  add_request(*frame, f->request);
  frame
      ->add_option("-f,--format", f->format,
                   "hex (FF 01 ...), c (a C initialiser) or raw (the bytes)")
      ->type_name("hex|c|raw")
      ->capture_default_str();
  frame->footer(
      "Examples:\n"
      "  kavrel frame PELCO-D left --address 0            # FF 01 00 04 17 00 1C\n"
      "  kavrel frame 2 preset-set --param 1 --format c   # {0xFF, 0x01, ...}\n"
      "  kavrel frame PELCO-D YT_StartTurnLeft --format raw > left.bin\n"
      "Exit codes: 0 frame printed, 2 bad input, 3 the protocol has no frame for the operation.");
  // The format is checked ahead of the request, and resolve() and frame_for() can both throw
  // before the first byte goes out, so a failed request leaves standard output empty.
  out.push_back({frame, [f] {
                   if (f->format != "hex" && f->format != "c" && f->format != "raw") {
                     const std::string shown = quote_input(f->format);
                     throw usage_error("--format: " + shown + " is not hex, c or raw");
                   }
                   const Resolved r = resolve(f->request);
                   const Frame bytes = frame_for(r.protocol, r.op, r.address, r.param);
                   // Raw output has no newline and no text around it, so a redirected file holds
                   // exactly the frame.
                   if (f->format == "raw") {
                     const auto* raw = reinterpret_cast<const char*>(bytes.bytes.data());
                     // The count comes from bytes.size, the used length of the frame, and not from
                     // the size of the storage behind it.
                     std::cout.write(raw, bytes.size);
                     return 0;
                   }
                   std::cout << (f->format == "c" ? to_c(bytes.view()) : to_hex(bytes.view()))
                             << "\n";
                   return 0;
                 }});

  // table
  struct TableOptions {
    // Empty means that no protocol was given. The option is not marked required because --all
    // takes its place, so the runner has to check the combination itself.
    std::string protocol;
    bool all = false;
    bool markdown = false;
    std::string address = "0";
    std::string param = "0";
  };
  auto t = std::make_shared<TableOptions>();
  CLI::App* table = app.add_subcommand("table",
                                       "all 40 operations of a protocol with frame, "
                                       "length and result");
  table->add_option("PROTOCOL", t->protocol, "catalogue name or index")->type_name("");
  table->add_flag("--all", t->all, "every protocol, as one document (with --markdown)");
  table->add_option("-a,--address", t->address, "camera address")
      ->type_name("N")
      ->capture_default_str();
  table->add_option("-p,--param", t->param, "speed, preset or switch number")
      ->type_name("N")
      ->capture_default_str();
  table->add_flag("--markdown", t->markdown, "a Markdown table");
  table->footer(
      "Examples:\n"
      "  kavrel table PELCO-D --address 3\n"
      "  kavrel table --all --markdown --param 1 > docs/protocols.md");
  out.push_back(
      {table, [t] {
         const std::uint32_t address = parse_u32(t->address, "--address");
         const std::uint32_t param = parse_u32(t->param, "--param");
         // Both sides are equal in the two bad cases: --all with a PROTOCOL gives true == true,
         // and neither gives false == false. Exactly one of them makes the sides differ and
         // passes.
         if (t->all == !t->protocol.empty()) {
           throw usage_error("table needs a PROTOCOL or --all, not both");
         }
         if (t->all) {
           if (!t->markdown) {
             // The separator goes before every table but the first, which leaves no blank line at
             // the top or the end of the output.
             for (std::uint32_t i = 0; i < kProtocolCount; ++i) {
               std::cout << (i == 0 ? "" : "\n") << render_table(i, address, param, false);
             }
             return 0;
           }
           // With --markdown the whole catalogue is rendered by one call as a single document, not
           // as a series of separate tables.
           std::cout << render_document(address, param);
           return 0;
         }
         // A name matched in another case puts its note on standard error, so a table redirected
         // to a file stays free of it.
         std::cout << render_table(protocol_from(t->protocol), address, param, t->markdown);
         return 0;
       }});
}

}  // namespace kavrel::tool
