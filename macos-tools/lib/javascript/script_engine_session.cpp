#include "script_engine_session.h"

#include "installer_javascript_host.h"
#include "installer_system_facts.h"
#include "script_watchdog.h"

#include <QJSEngine>
#include <QRegularExpression>

namespace mactools {

namespace {

// Builds the global objects around the native host. Every object is wrapped in a
// Proxy that tells the host about a property it lacks, so that when the script then
// fails ("… is not a function", "cannot read property … of undefined") the error can
// name what it reached for.
const char* const kPrelude = R"JS(
(function (host, facts, global) {
    function guard(name, object) {
        return new Proxy(object, {
            get: function (target, key) {
                if (typeof key === 'string' && !(key in target))
                    host.missing(name + '.' + key);
                return target[key];
            }
        });
    }
    var version = guard('system.version', {
        ProductName: facts.name, ProductVersion: facts.version, ProductBuildVersion: facts.build,
        ProductUserVisibleVersion: facts.version
    });
    function localized(key) { return String(key); }
    function withFormat(key) {
        var args = Array.prototype.slice.call(arguments, 1), next = 0;
        return String(key).replace(/%@|%d|%s/g, function (m) { return next < args.length ? String(args[next++]) : m; });
    }
    global.system = guard('system', {
        version: version,
        compareVersions: function (a, b) { return host.compareVersions(String(a), String(b)); },
        sysctl: function (name) { return host.sysctl(String(name)); },
        log: function (text) { host.log(String(text)); },
        localizedString: localized,
        localizedStandardString: localized,
        localizedStringWithFormat: withFormat,
        localizedStandardStringWithFormat: withFormat,
        files: guard('system.files', {
            fileExistsAtPath: function (path) { return host.fileExistsAtPath(String(path)); }
        })
    });
    // Choice ids are the Distribution's: "__proto__" or "constructor" must name a choice,
    // never reach Object.prototype.
    global.choices = guard('choices', Object.create(null));
    global.my = guard('my', {
        choice: undefined,
        result: guard('my.result', { type: 'Fatal', title: '', message: '' }),
        target: guard('my.target', {
            mountpoint: host.mountpoint(),
            systemVersion: version,
            receiptForIdentifier: function (id) { return host.receiptForIdentifier(String(id)); },
            get availableKilobytes() { return host.availableKilobytes(); }
        })
    });
})
)JS";

std::string describe_error(const QJSValue& error)
{
    std::string text = error.toString().toStdString();
    if (const int line = error.property("lineNumber").toInt(); line > 0)
        text += " (line " + std::to_string(line) + ")";
    return text;
}

} // namespace

struct ScriptEngineSession::Engine {
    QJSEngine js;
    InstallerScriptHost host;
    ScriptHost limits;
    std::chrono::milliseconds time_left;

    Engine(ScriptHost script_host)
        : host(js, script_host), limits(std::move(script_host)), time_left(limits.time_budget)
    {
    }

    // Runs `code`, bounded by what is left of the time budget and by the memory
    // budget; throws InstallerScriptError for an exception or a stopped run.
    QJSValue run(const QString& code, const std::string& what)
    {
        host.forget_missing();
        js.setInterrupted(false);
        const auto started = std::chrono::steady_clock::now();
        ScriptWatchdog watchdog(time_left, limits.memory_budget_bytes, [this] { js.setInterrupted(true); });
        const QJSValue result = js.evaluate(code, QString::fromStdString("Distribution: " + what));
        watchdog.finish();
        time_left -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (time_left.count() < 0)
            time_left = std::chrono::milliseconds(0);
        js.setInterrupted(false);
        switch (watchdog.fired()) {
        case ScriptWatchdog::Reason::time:
            throw InstallerScriptError("the Distribution's JavaScript (" + what
                                       + ") was stopped: the scripts ran longer than "
                                       + std::to_string(limits.time_budget.count()) + " ms in all");
        case ScriptWatchdog::Reason::memory:
            throw InstallerScriptError("the Distribution's JavaScript (" + what + ") was stopped: it used more than "
                                       + std::to_string(limits.memory_budget_bytes >> 20) + " MiB of memory");
        case ScriptWatchdog::Reason::none: break;
        }
        if (result.isError())
            throw_script_error(result, what);
        return result;
    }

    [[noreturn]] void throw_script_error(const QJSValue& error, const std::string& what)
    {
        const std::string message = error.property("message").toString().toStdString();
        std::string wanted;
        if (error.errorType() == QJSValue::ReferenceError) {
            static const QRegularExpression not_defined(QStringLiteral("^(\\S+) is not defined"));
            if (const auto match = not_defined.match(QString::fromStdString(message)); match.hasMatch())
                wanted = match.captured(1).toStdString();
        } else if (error.errorType() == QJSValue::TypeError) {
            wanted = host.last_missing();
        }
        if (!wanted.empty())
            throw InstallerScriptError("the Distribution's JavaScript (" + what + ") uses " + wanted
                                       + ", which this installer does not provide: " + describe_error(error));
        throw InstallerScriptError("the Distribution's JavaScript (" + what + ") failed: " + describe_error(error));
    }
};

ScriptEngineSession::ScriptEngineSession(const std::string& script, ScriptHost host,
                                         const std::function<void()>& before_script)
    : engine_(std::make_unique<Engine>(std::move(host)))
{
    QJSValue facts = engine_->js.newObject();
    facts.setProperty("name", kScriptProductName);
    facts.setProperty("version", kScriptProductVersion);
    facts.setProperty("build", kScriptProductBuildVersion);
    const QJSValue prelude = engine_->js.evaluate(QString::fromLatin1(kPrelude));
    const QJSValue made
        = QJSValue(prelude).call({engine_->js.newQObject(&engine_->host), facts, engine_->js.globalObject()});
    if (made.isError())
        throw InstallerScriptError("the installer's JavaScript objects could not be made: " + describe_error(made));
    // The engine must not delete the host it was handed: it belongs to Engine.
    QJSEngine::setObjectOwnership(&engine_->host, QJSEngine::CppOwnership);
    if (before_script)
        before_script();
    if (!script.empty())
        engine_->run(QString::fromStdString(script), "<script>");
}

ScriptEngineSession::~ScriptEngineSession() = default;

void ScriptEngineSession::set_choice(const ScriptChoice& choice)
{
    QJSEngine& js = engine_->js;
    QJSValue choices = js.globalObject().property("choices");
    const QString id = QString::fromStdString(choice.id);
    QJSValue object = choices.property(id);
    if (!object.isObject()) {
        object = js.newObject();
        choices.setProperty(id, object);
        engine_->host.forget_missing();
    }
    object.setProperty("id", id);
    object.setProperty("title", QString::fromStdString(choice.title));
    object.setProperty("description", QString::fromStdString(choice.description));
    object.setProperty("selected", choice.selected);
    object.setProperty("enabled", choice.enabled);
    object.setProperty("visible", choice.visible);
    object.setProperty("packageUpgradeAction", QString::fromStdString(choice.upgrade_action));
    QJSValue packages = js.newArray(static_cast<uint>(choice.packages.size()));
    for (std::size_t i = 0; i < choice.packages.size(); ++i) {
        QJSValue package = js.newObject();
        package.setProperty("identifier", QString::fromStdString(choice.packages[i].first));
        package.setProperty("version", QString::fromStdString(choice.packages[i].second));
        packages.setProperty(static_cast<quint32>(i), package);
    }
    object.setProperty("packages", packages);
}

bool ScriptEngineSession::evaluate_condition(const std::string& expression, const std::string& choice_id,
                                             const std::string& what)
{
    QJSEngine& js = engine_->js;
    QJSValue my = js.globalObject().property("my");
    my.setProperty("choice", js.globalObject().property("choices").property(QString::fromStdString(choice_id)));
    const QJSValue result = engine_->run(QString::fromStdString(expression), what);
    my.setProperty("choice", QJSValue(QJSValue::UndefinedValue));
    return result.toBool();
}

CheckOutcome ScriptEngineSession::run_check(const std::string& expression, const std::string& what)
{
    CheckOutcome outcome;
    outcome.passed = engine_->run(QString::fromStdString(expression), what).toBool();
    if (!outcome.passed) {
        const QJSValue result = engine_->js.globalObject().property("my").property("result");
        outcome.type = result.property("type").toString().toStdString();
        outcome.title = result.property("title").toString().toStdString();
        outcome.message = result.property("message").toString().toStdString();
    }
    return outcome;
}

} // namespace mactools
