/*
 * Joins the command table to the queue functions. A row with arguments reads them first and then
 * looks for the queue, so a bad argument is reported before a missing queue, and the queue is
 * untouched in either case. Functions that may start workers are handed the shared pointer itself,
 * because a worker keeps its own share of the queue.
 */
#include "service/downloads/commands.hpp"

namespace morvink::service {

namespace {

using args::Payload;
using json::Value;

}  // namespace

const CommandRows<DownloadsContext>& downloads_commands() {
  // Built on the first call and shared by later ones. The lambdas capture nothing and get the
  // context with each call, so the table holds no state of a particular queue.
  static const CommandRows<DownloadsContext> rows = {
      {"downloads_add", Runs::Main,
       [](DownloadsContext& c, const Payload& p) -> Result<Value> {
         MORVINK_TRY(items, p.req("items", list_of(read_new_item)));
         if (!c.downloads) return state_not_managed("Downloads", p);
         downloads_add(c.downloads, items);
         return Value();
       }},
      {"downloads_list", Runs::Main,
       [](DownloadsContext& c, const Payload& p) -> Result<Value> {
         if (!c.downloads) return state_not_managed("Downloads", p);
         return downloads_list(*c.downloads);
       }},
      {"downloads_pause", Runs::Main,
       [](DownloadsContext& c, const Payload& p) -> Result<Value> {
         // An empty optional pauses all active items; a list with no ids in it pauses none.
         MORVINK_TRY(ids, p.opt("ids", list_of(args::to_string)));
         if (!c.downloads) return state_not_managed("Downloads", p);
         downloads_pause(c.downloads, ids);
         return Value();
       }},
      {"downloads_resume", Runs::Main,
       [](DownloadsContext& c, const Payload& p) -> Result<Value> {
         MORVINK_TRY(ids, p.opt("ids", list_of(args::to_string)));
         if (!c.downloads) return state_not_managed("Downloads", p);
         downloads_resume(c.downloads, ids);
         return Value();
       }},
      {"downloads_remove", Runs::Main,
       [](DownloadsContext& c, const Payload& p) -> Result<Value> {
         MORVINK_TRY(ids, p.opt("ids", list_of(args::to_string)));
         if (!c.downloads) return state_not_managed("Downloads", p);
         return null_or_error(downloads_remove(c.downloads, ids));
       }},
      {"downloads_export", Runs::Task,
       [](DownloadsContext& c, const Payload& p) -> Result<Value> {
         MORVINK_TRY(id, p.req("id", args::to_string));
         if (!c.downloads) return state_not_managed("Downloads", p);
         MORVINK_TRY(path, downloads_export(*c.downloads, id));
         return Value(path);
       }},
  };
  return rows;
}

}  // namespace morvink::service
