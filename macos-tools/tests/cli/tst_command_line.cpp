#include "command_line_parser.h"
#include "help_text.h"
#include "tool_cli.h"

#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace cli = mactools::cli;

namespace {

void check_policy(const std::string& policy)
{
    if (policy != "basic")
        throw std::invalid_argument("unknown policy");
}

// Options of whole-word names, of every kind the tools use.
std::vector<cli::Option> word_options()
{
    return {
        cli::flag("--quiet"),
        cli::value("--root", "path"),
        cli::value("-pkg", "path").alias("-package"),
        cli::value("--volume", "PATH").equals_form(),
        cli::flag(cli::Names{"--pkgs", "--packages"}).optional_value("REGEXP", "matching").command(),
        cli::value("--files", "PKGID").command(),
        cli::values("--component", 2, "bundle location").repeatable(),
        cli::flag("--timestamp"),
        cli::flag("--timestamp=none"),
        cli::value("--policy", "name").checked_by(check_policy),
    };
}

// Options of single letters, read as getopt reads them.
std::vector<cli::Option> letter_options()
{
    return {cli::flag("-s"), cli::flag("-f"), cli::value("-p", "FMT").checked_by(check_policy),
            cli::value("--arch", "ARCH")};
}

cli::Syntax syntax_named(const QString& name)
{
    cli::Syntax syntax;
    if (name.startsWith("letters"))
        syntax.names = cli::Syntax::Names::letters;
    syntax.double_dash_ends_options = name.contains("-- ends");
    syntax.positional_ends_options = name.contains("positional ends");
    syntax.takes_positionals = !name.contains("no positionals");
    if (name.contains("long-only"))
        syntax.unknown = cli::Syntax::Unknown::double_dash;
    return syntax;
}

// "KEY=VALUE,VALUE KEY | POSITIONAL ...", or "KIND ARGUMENT ..." for an error.
QString describe(const cli::ParseResult& result)
{
    if (result.error) {
        const cli::ParseError& error = *result.error;
        using Kind = cli::ParseError::Kind;
        switch (error.kind) {
        case Kind::unknown_option: return "unknown_option " + QString::fromStdString(error.argument);
        case Kind::missing_value: return "missing_value " + QString::fromStdString(error.argument);
        case Kind::unexpected_argument: return "unexpected_argument " + QString::fromStdString(error.argument);
        case Kind::invalid_value:
            return QString::fromStdString("invalid_value " + error.option + " " + error.argument + ": "
                                          + error.message);
        case Kind::second_command:
            return QString::fromStdString("second_command " + error.option + " after " + error.other_option);
        }
    }
    QStringList parts;
    for (const cli::GivenOption& given : result.arguments.options()) {
        QString part = QString::fromStdString(given.key);
        QStringList values;
        for (const std::string& value : given.values)
            values << QString::fromStdString(value);
        if (!given.values.empty())
            part += "=" + values.join(',');
        parts << part;
    }
    parts << "|";
    for (const std::string& positional : result.arguments.positionals())
        parts << QString::fromStdString(positional);
    return parts.join(' ');
}

std::vector<std::string> to_arguments(const QStringList& list)
{
    std::vector<std::string> arguments;
    for (const QString& argument : list)
        arguments.push_back(argument.toStdString());
    return arguments;
}

// A tool with every kind of help row.
cli::ToolCommandLine sample_tool()
{
    cli::ToolCommandLine tool;
    tool.name = "sample";
    tool.summary = "try the option table";
    tool.usage = {"sample [options] FILE", "sample --list\n             [--more]"};
    tool.description = "Some words.\n";
    tool.groups = {
        {"Options:",
         {
             cli::flag(cli::Names{"-v", "-V"}, "say more"),
             cli::value("--root", "path", "where to start\nand more"),
             cli::value("--hidden", "x").alias("--concealed").unlisted(),
             cli::flag("-f", "list files, folders"),
             cli::flag("-d").joined_to_row_above(),
             cli::value("--a-very-long-option", "value-name", "wraps below"),
             cli::flag("--one-gap-row", "one space"),
             cli::flag("--exactly-wide", "no room"),
             cli::value("--ownership", "recommended|preserve"),
             cli::value("--version", "version", "the version"),
         }},
        {"Commands:",
         {cli::flag(cli::Names{"--pkgs", "--packages"}, "list").alias("--all").optional_value("RE", "matching RE")}},
    };
    tool.help_column = 16;
    tool.help_aliases = {"-h"};
    return tool;
}

const char* const kSampleHelp = "sample - try the option table\n"
                                "\n"
                                "Usage: sample [options] FILE\n"
                                "       sample --list\n"
                                "             [--more]\n"
                                "\n"
                                "Some words.\n"
                                "\n"
                                "Options:\n"
                                "  -v, -V        say more\n"
                                "  --root path   where to start\n"
                                "                and more\n"
                                "  -f, -d        list files, folders\n"
                                "  --a-very-long-option value-name\n"
                                "                wraps below\n"
                                "  --one-gap-row one space\n"
                                "  --exactly-wide\n"
                                "                no room\n"
                                "  --ownership recommended|preserve\n"
                                "  --version version\n"
                                "                the version\n"
                                "\n"
                                "Commands:\n"
                                "  --pkgs, --packages\n"
                                "                list\n"
                                "  --pkgs=RE     matching RE\n"
                                "  --help        print this help and exit\n"
                                "  --version     (alone) print the version and exit\n";

// Runs answer_help_or_version with standard output sent to a file; what it printed.
QByteArray answer(const cli::ToolCommandLine& tool, const QStringList& arguments, std::optional<int>& status)
{
    QTemporaryFile capture;
    if (!capture.open())
        qFatal("cannot open a temporary file");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    std::vector<std::string> storage = {"sample"};
    for (const QString& argument : arguments)
        storage.push_back(argument.toStdString());
    std::vector<const char*> argv;
    for (const std::string& argument : storage)
        argv.push_back(argument.c_str());
    status = mactools::answer_help_or_version(tool, static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    capture.seek(0);
    return capture.readAll();
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parses_against_the_table_data();
    void parses_against_the_table();
    void last_of_names_the_option_given_last();
    void help_is_written_from_the_table();
    void error_usage_is_the_tools_choice();
    void help_and_version_are_answered_alone_data();
    void help_and_version_are_answered_alone();
};

void TestCommandLine::parses_against_the_table_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("flag and positional") << "words" << QStringList{"--quiet", "out"} << "--quiet | out";
    QTest::newRow("value taken as it is")
        << "words" << QStringList{"--root", "--quiet", "out"} << "--root=--quiet | out";
    QTest::newRow("alias is the option") << "words" << QStringList{"-package", "P"} << "-pkg=P |";
    QTest::newRow("last value counts, where it was given")
        << "words" << QStringList{"--root", "a", "--quiet", "--root", "b"} << "--quiet --root=b |";
    QTest::newRow("repeatable keeps every value")
        << "words" << QStringList{"--component", "a", "b", "--component", "c", "d"}
        << "--component=a,b --component=c,d |";
    QTest::newRow("= form") << "words" << QStringList{"--volume=/v"} << "--volume=/v |";
    QTest::newRow("= form, empty value") << "words" << QStringList{"--volume="} << "--volume= |";
    QTest::newRow("= form option, value after it") << "words" << QStringList{"--volume", "/v"} << "--volume=/v |";
    QTest::newRow("flag's optional = value, alias") << "words" << QStringList{"--packages=a=b"} << "--pkgs=a=b |";
    QTest::newRow("flag without its optional value") << "words" << QStringList{"--pkgs"} << "--pkgs |";
    QTest::newRow("= where the option takes none") << "words" << QStringList{"--root=a"} << "unknown_option --root=a";
    QTest::newRow("a name holding =") << "words" << QStringList{"--timestamp=none", "--timestamp"}
                                      << "--timestamp=none --timestamp |";
    QTest::newRow("missing value") << "words" << QStringList{"out", "--root"} << "missing_value --root";
    QTest::newRow("missing second value") << "words" << QStringList{"--component", "a"} << "missing_value --component";
    QTest::newRow("unknown option") << "words" << QStringList{"out", "--bogus", "--root"} << "unknown_option --bogus";
    QTest::newRow("dash alone is positional") << "words" << QStringList{"-"} << "| -";
    QTest::newRow("-- is an unknown option") << "words" << QStringList{"--"} << "unknown_option --";
    QTest::newRow("second command, before its values")
        << "words" << QStringList{"--pkgs=x", "--files"} << "second_command --files after --pkgs";
    QTest::newRow("checked value") << "words" << QStringList{"--policy", "basic"} << "--policy=basic |";
    QTest::newRow("checked value refused")
        << "words" << QStringList{"--policy", "x", "--bogus"} << "invalid_value --policy x: unknown policy";
    QTest::newRow("long-only: single dash and -- are positional")
        << "words long-only" << QStringList{"-x", "--", "--quiet"} << "--quiet | -x --";
    QTest::newRow("long-only: unknown option")
        << "words long-only" << QStringList{"--bogus"} << "unknown_option --bogus";
    QTest::newRow("-- ends options") << "words -- ends" << QStringList{"--quiet", "--", "--root", "--"}
                                     << "--quiet | --root --";
    QTest::newRow("no positionals") << "words no positionals" << QStringList{"--quiet", "foo", "--bogus"}
                                    << "unexpected_argument foo";

    QTest::newRow("letters: cluster") << "letters -- ends" << QStringList{"-sf", "a"} << "-s -f | a";
    QTest::newRow("letters: value in the argument") << "letters -- ends" << QStringList{"-pbasic"} << "-p=basic |";
    QTest::newRow("letters: value after a cluster")
        << "letters -- ends" << QStringList{"-sp", "basic", "a"} << "-s -p=basic | a";
    QTest::newRow("letters: options after positionals") << "letters -- ends" << QStringList{"a", "-s"} << "-s | a";
    QTest::newRow("letters: unknown letter") << "letters -- ends" << QStringList{"-sz"} << "unknown_option -z";
    QTest::newRow("letters: an unknown long name")
        << "letters -- ends" << QStringList{"--foo"} << "unknown_option --foo";
    QTest::newRow("letters: a long name is a whole word")
        << "letters -- ends" << QStringList{"-s", "--arch", "arm64", "a"} << "-s --arch=arm64 | a";
    QTest::newRow("letters: missing value") << "letters -- ends" << QStringList{"-s", "-p"} << "missing_value -p";
    QTest::newRow("letters: checked value refused")
        << "letters -- ends" << QStringList{"-pZ", "-z"} << "invalid_value -p Z: unknown policy";
    QTest::newRow("letters: dash alone, then --")
        << "letters -- ends" << QStringList{"-", "--", "-s", "--"} << "| - -s --";
    QTest::newRow("letters: first positional ends options")
        << "letters -- ends positional ends" << QStringList{"-s", "dir", "-f"} << "-s | dir -f";
}

void TestCommandLine::parses_against_the_table()
{
    QFETCH(QString, syntax);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const auto& options = syntax.startsWith("letters") ? letter_options() : word_options();
    QCOMPARE(describe(cli::parse(options, syntax_named(syntax), to_arguments(arguments))), expected);
}

void TestCommandLine::last_of_names_the_option_given_last()
{
    const auto parse = [](const QStringList& arguments) {
        return cli::parse(word_options(), cli::Syntax(), to_arguments(arguments)).arguments;
    };
    QCOMPARE(parse({"--timestamp", "--timestamp=none"}).last_of({"--timestamp", "--timestamp=none"}),
             std::string("--timestamp=none"));
    QCOMPARE(parse({"--timestamp=none", "--quiet", "--timestamp"}).last_of({"--timestamp", "--timestamp=none"}),
             std::string("--timestamp"));
    QCOMPARE(parse({"--quiet"}).last_of({"--timestamp", "--timestamp=none"}), std::string());
}

void TestCommandLine::help_is_written_from_the_table()
{
    QCOMPARE(QString::fromStdString(cli::help_text(sample_tool())), QString(kSampleHelp));

    // Without a --version option of its own, --version is told without "(alone)"; with no
    // groups, --help and --version make one.
    cli::ToolCommandLine bare;
    bare.name = "bare";
    bare.summary = "a tool with no options";
    bare.help_column = 14;
    QCOMPARE(QString::fromStdString(cli::help_text(bare)),
             QString("bare - a tool with no options\n"
                     "\n"
                     "Options:\n"
                     "  --help      print this help and exit\n"
                     "  --version   print the version and exit\n"));
}

void TestCommandLine::error_usage_is_the_tools_choice()
{
    cli::ToolCommandLine tool = sample_tool();
    const std::string help = kSampleHelp;
    QCOMPARE(cli::error_usage_text(tool), help.substr(help.find("Usage:")));
    tool.error_usage = cli::ToolCommandLine::ErrorUsage::usage_lines;
    QCOMPARE(cli::error_usage_text(tool),
             std::string("usage: sample [options] FILE\n"
                         "       sample --list\n"
                         "             [--more]\n"));
    tool.error_usage = cli::ToolCommandLine::ErrorUsage::own_text;
    tool.error_usage_text = "Usage: sample <file>\n";
    QCOMPARE(cli::error_usage_text(tool), tool.error_usage_text);
}

void TestCommandLine::help_and_version_are_answered_alone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("answered");
    QTest::newRow("--help") << QStringList{"--help"} << true;
    QTest::newRow("--version") << QStringList{"--version"} << true;
    QTest::newRow("--version with a value") << QStringList{"--version", "1.2"} << false;
    QTest::newRow("--help among others") << QStringList{"x", "--help"} << false;
    QTest::newRow("a help alias") << QStringList{"-h"} << true;
    QTest::newRow("a help alias among others") << QStringList{"-h", "x"} << false;
    QTest::newRow("no arguments") << QStringList{} << false;
    QTest::newRow("another option") << QStringList{"--root"} << false;
}

void TestCommandLine::help_and_version_are_answered_alone()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, answered);
    std::optional<int> status;
    const QByteArray printed = answer(sample_tool(), arguments, status);
    if (!answered) {
        QVERIFY(!status);
        QVERIFY(printed.isEmpty());
        return;
    }
    QCOMPARE(status, std::optional<int>(0));
    if (arguments.front() != "--version")
        QCOMPARE(QString::fromUtf8(printed), QString(kSampleHelp));
    else
        QVERIFY2(printed.startsWith("sample (Cratemoor macOS tools) ") && printed.endsWith("\n"), printed.constData());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
