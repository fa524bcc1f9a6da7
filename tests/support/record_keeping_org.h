// A loopback org that keeps what it is asked to write, as Salesforce does, for tests of what a push
// leaves behind: each create gets an 18-character id, CreatedById (the signed-in user) and CreatedDate
// (the org's own clock, FakeSalesforceOrg::org_now, to the second); values are stored in the org's own
// form (numbers rounded half up to the field's scale, 15-character references held as 18, multi-select
// values in sorted order) after the object's trigger, when it has one, changed them; records made by
// someone else, or by the same user in another tool, can be added.
// It answers the SOQL a push asks (Id IN lists, CreatedById and CreatedDate filters, ORDER BY
// CreatedDate, Id) in pages, the describe of its objects and the signed-in user's user info. A create or
// update request can lose its answer: after saving, without saving, by dropping the connection and
// committing later (commit_pending), or by a gateway's 502 page after saving.
#pragma once

#include "support/fake_salesforce.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct KeptField {
    std::string name;
    std::string type;  // "string", "currency", "double", "int", "reference", "boolean", ...
    std::uint64_t scale = 0;
};

class RecordKeepingOrg {
  public:
    // Serves the composite, query, describe and user-info routes of `org` from now on; `user_id` is who
    // the token is signed in as. `org` must outlive this object's use.
    RecordKeepingOrg(FakeSalesforceOrg& org, std::string user_id);

    // The object's fields (Id, CreatedById and CreatedDate are always there).
    void define(const std::string& object_name, std::vector<KeptField> fields);
    // A record someone made, stored as given, made now on the org's clock or at `created_at` (its Unix
    // seconds).
    std::string add(const std::string& object_name, nlohmann::json record, const std::string& created_by,
                    std::optional<std::int64_t> created_at = std::nullopt);
    // Someone changes a field of a kept record (by either id form).
    void change(const std::string& object_name, const std::string& id, const std::string& field,
                nlohmann::json value);
    // Runs on every record of the object saved through the API, before it is stored (org automation).
    void set_trigger(const std::string& object_name, std::function<void(nlohmann::json& record)> trigger);

    enum class Loss { AfterSaving, WithoutSaving, CommitLater, GatewayAfterSaving };
    // The records of requests that lost their answer with CommitLater become visible (stamped when the
    // request came).
    void commit_pending();
    // The n-th request (1-based) of `method` ("POST" creates, "PATCH" updates) loses its answer.
    void lose_reply(const std::string& method, std::size_t nth, Loss loss);
    // While set, every query is answered 503 (the org cannot be asked).
    void set_queries_fail(bool fail);
    std::size_t page_size = 2000;

    // The object's records, in creation order.
    std::vector<nlohmann::json> records(const std::string& object_name) const;
    // How many records of the object hold `field` = `value`.
    std::size_t count(const std::string& object_name, const std::string& field,
                      const nlohmann::json& value) const;

    // A Salesforce id's 18-character form.
    static std::string id18(const std::string& id15);

  private:
    FakeReply write(const RecordedRequest& request, bool update);
    FakeReply query(const RecordedRequest& request);
    nlohmann::json stored_form(const std::string& object_name, const std::string& field,
                               const nlohmann::json& value) const;

    FakeSalesforceOrg& org_;
    std::string user_id_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<KeptField>> fields_;
    std::map<std::string, std::vector<nlohmann::json>> records_;
    std::vector<std::pair<std::string, nlohmann::json>> pending_;
    std::map<std::string, std::function<void(nlohmann::json&)>> triggers_;
    std::map<std::pair<std::string, std::size_t>, Loss> losses_;
    std::map<std::string, std::size_t> requests_;
    std::map<std::string, std::vector<nlohmann::json>> cursors_;
    std::size_t created_ = 0;
    bool queries_fail_ = false;
};

}  // namespace quorvel::testing
