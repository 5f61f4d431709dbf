/*
 * Checks OSC address patterns from two sides: which addresses a valid pattern matches, and which
 * message and position an invalid one reports. Two tables feed two tests, and each row compiles
 * its own OscAddressPattern, so rows share no state. Positions in the expected errors are
 * zero-based indexes into the pattern text.
 */
#include "osc/oscaddresspattern.h"

#include <QTest>

class OscAddressPatternTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesAddresses_data();
    void matchesAddresses();
    void tellsInvalidPatterns_data();
    void tellsInvalidPatterns();
};

void OscAddressPatternTest::matchesAddresses_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("matches");

    // The row name is built from the row's own data, as in "/deck? !~ /deck", so a failure shows
    // its case without a lookup in the table.
    auto row = [](const QString &pattern, const QString &address, bool matches) {
        QTest::addRow("%s %s %s", qPrintable(pattern), matches ? "~" : "!~", qPrintable(address))
            << pattern << address << matches;
    };
    // Literal text is case-sensitive and has to cover the whole address; a prefix in either
    // direction is no match.
    row("/deck1/play", "/deck1/play", true);
    row("/deck1/play", "/deck1/Play", false);
    row("/deck1/play", "/deck1/play/x", false);
    row("/deck1/play", "/deck1", false);
    row("/", "/", true);
    row("/", "/a", false);

    row("/deck*", "/deck1", true);
    row("/deck*", "/deck", true);
    row("/deck*", "/deck1/play", false);
    row("/*/play", "/deck1/play", true);
    row("/*/play", "/deck1/cue", false);
    row("/*", "/", true);
    row("/*", "/a/b", false);
    row("/*/*", "/a/b", true);
    row("/d*k*1", "/deck1", true);
    row("/d*k*1", "/deck12", false);
    row("/*1*", "/a1b", true);
    row("/**", "/anything", true);

    row("/deck?", "/deck1", true);
    row("/deck?", "/deck", false);
    row("/deck?", "/deck12", false);
    // Matching counts characters, not UTF-8 bytes: this letter is two bytes in UTF-8, yet one '?'
    // takes it.
    row("/?", "/\u00e9", true);

    row("/deck[1-3]", "/deck2", true);
    row("/deck[1-3]", "/deck4", false);
    row("/deck[!1-3]", "/deck4", true);
    row("/deck[!1-3]", "/deck2", false);
    row("/deck[13]", "/deck3", true);
    row("/deck[13]", "/deck2", false);
    row("/deck[a-cx]", "/deckx", true);
    // '-' at either end of a set, or right after '!', is a plain character. So "[a-]" holds 'a'
    // and '-' and does not match 'b'.
    row("/deck[-a]", "/deck-", true);
    row("/deck[a-]", "/deck-", true);
    row("/deck[a-]", "/deckb", false);
    row("/deck[!-]", "/deck-", false);
    row("/deck[1-3]", "/deck", false);
    row("/deck[1-3]x", "/deck2x", true);

    row("/{deck1,deck2}/play", "/deck1/play", true);
    row("/{deck1,deck2}/play", "/deck2/play", true);
    row("/{deck1,deck2}/play", "/deck3/play", false);
    // The first alternative fits but leaves "2" over, so the matcher has to go on and try "12".
    row("/deck{1,12}", "/deck12", true);
    row("/deck{12,1}", "/deck1", true);
    row("/deck{,1}", "/deck", true);
    row("/{a,b}{c,d}", "/bd", true);
    row("/{a,b}{c,d}", "/ab", false);
    row("/{deck1,deck2}/*", "/deck2/volume", true);

    row("/*/[a-z]?{ay,ue}", "/deck1/play", true);
    row("/*/[a-z]?{ay,ue}", "/deck1/clue", true);
    // 'c' goes to the set and 'u' to '?', which leaves "e" where "ay" or "ue" is needed.
    row("/*/[a-z]?{ay,ue}", "/deck1/cue", false);
    row("/*/[a-z]?{ay,ue}", "/deck1/pl", false);

    row("/deck1", "deck1", false);
    row("/deck1", "", false);
}

void OscAddressPatternTest::matchesAddresses()
{
    QFETCH(QString, pattern);
    QFETCH(QString, address);
    QFETCH(bool, matches);

    const OscAddressPattern compiled(pattern);
    // An invalid pattern matches nothing, so without this check a row that expects false could
    // pass on a pattern that failed to compile.
    QVERIFY2(compiled.isValid(), qPrintable(compiled.errorText()));
    QCOMPARE(compiled.matches(address), matches);
}

void OscAddressPatternTest::tellsInvalidPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty") << ""
                           << "the pattern is empty";
    QTest::newRow("no leading slash") << "deck1"
                                      << "at position 0: a pattern starts with '/'";
    QTest::newRow("set not closed") << "/deck[1-3"
                                    << "at position 5: '[' is not closed within its part";
    // The '/' ends the part, so the ']' after it comes too late to close the set.
    QTest::newRow("set closed in the next part")
        << "/deck[1/2]"
        << "at position 5: '[' is not closed within its part";
    QTest::newRow("empty set") << "/deck[]"
                               << "at position 5: the character set is empty";
    // '!' is read as the negation, which leaves no character in the set.
    QTest::newRow("empty negated set") << "/deck[!]"
                                       << "at position 5: the character set is empty";
    QTest::newRow("reversed range") << "/deck[3-1]"
                                    << "at position 6: the range '3-1' is reversed";
    QTest::newRow("choice not closed") << "/{deck1,deck2"
                                       << "at position 1: '{' is not closed within its part";
    QTest::newRow("wildcard in a choice") << "/{deck*,cue}"
                                          << "at position 6: '*' inside '{...}'";
    QTest::newRow("stray ]") << "/deck]"
                             << "at position 5: ']' closes nothing";
    QTest::newRow("stray }") << "/a/deck}"
                             << "at position 7: '}' closes nothing";
    QTest::newRow("valid, every wildcard") << "/*/[!a-z]?{x,y}"
                                           << "";
}

void OscAddressPatternTest::tellsInvalidPatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, error);

    const OscAddressPattern compiled(pattern);
    // An empty expected error marks the row as a valid pattern.
    QCOMPARE(compiled.isValid(), error.isEmpty());
    QCOMPARE(compiled.errorText(), error);
    QCOMPARE(compiled.pattern(), pattern);
    if (!compiled.isValid()) {
        // Not even an address equal to the pattern's own text may match once compiling has failed.
        QVERIFY(!compiled.matches(pattern));
    }
}

QTEST_GUILESS_MAIN(OscAddressPatternTest)
#include "tst_oscaddresspattern.moc"
