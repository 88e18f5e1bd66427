#!/usr/bin/env python3
"""Lists the texts of the app that a language's string table lacks.

Every key passed to `localized("...")` in the app's sources (tests excluded) must have an entry
in resources/<code>.lproj/Localizable.strings of every language. Run without arguments to see
what is missing, per language; with --check it also exits 1 when anything is missing (the test
suite runs it so). --unused lists table entries that no source uses any more.

The check also holds the system's own words: no English text names an "extension" or "this Mac"
(on Linux the app speaks of "the Vorlane service" and "this computer"), and every language names
Vorlane wherever the English text names its service. Each language speaks to the user in one
register throughout: German and Chinese familiarly, French, Spanish, Russian and Ukrainian as
their tables do; a word of the other register is reported.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CALL = re.compile(r'\blocalized\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
ENTRY = re.compile(r'"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;')
# Comments, and the quoted texts in which "//" or "/*" is no comment ("socks5://…").
COMMENTS = re.compile(r'("(?:[^"\\]|\\.)*")|/\*.*?\*/|//[^\n]*', re.S)
FOREIGN_WORDS = re.compile(r'\bextension\b|\bMac\b', re.I)
# Words that address the user in the register a language's table does not use. German "Sie" and
# "Ihr..." count inside a sentence only (at its start they may be "they" and "their").
OTHER_REGISTER = {
    'de': re.compile(r'(?<=[^\W\d_,] |, )(Sie|Ihr|Ihre|Ihren|Ihrem|Ihrer|Ihres|Ihnen)\b'),
    'fr': re.compile(r'\b(tu|toi|ton|ta|tes|te|t’)(?=\W|$)', re.I),
    'es': re.compile(r'\b(usted|ustedes)\b', re.I),
    'ru': re.compile(r'\b(ты|тебя|тебе|тобой|твой|твоя|твоё|твои|твоего|твоей|твоих)\b', re.I),
    'uk': re.compile(r'\b(ти|тебе|тобі|тобою|твій|твоя|твоє|твої|твого|твоєї|твоїх)\b', re.I),
    'zh-Hans': re.compile(r'您'),
}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            n = text[i + 1]
            out.append({'n': '\n', 't': '\t', 'r': '\r', '"': '"', '\\': '\\'}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def source_keys():
    keys = {}
    for path in sorted((ROOT / 'app').rglob('*')):
        if path.suffix not in ('.cpp', '.h') or 'tests' in path.parts:
            continue
        text = path.read_text(encoding='utf-8')
        for match in CALL.finditer(text):
            key = ''.join(unescape(part) for part in LITERAL.findall(match.group(1)))
            keys.setdefault(key, f'{path.relative_to(ROOT)}:{text.count(chr(10), 0, match.start()) + 1}')
    return keys


def table_keys(path):
    text = COMMENTS.sub(lambda match: match.group(1) or '', path.read_text(encoding='utf-8'))
    return {unescape(k): unescape(v) for k, v in ENTRY.findall(text)}


def main():
    check = '--check' in sys.argv
    unused = '--unused' in sys.argv
    keys = source_keys()
    tables = sorted((ROOT / 'resources').glob('*.lproj/Localizable.strings'))
    if not tables:
        print('no string tables under resources/')
        return 1
    missing_any = False
    english = table_keys(ROOT / 'resources' / 'en.lproj' / 'Localizable.strings')
    for key, value in english.items():
        if key in keys and FOREIGN_WORDS.search(value):
            missing_any = True
            print(f'en: "{value}" names another system\'s parts ({keys[key]})')
    service_keys = [k for k, v in english.items() if 'Vorlane service' in v and k in keys]
    for table in tables:
        language = table.parent.name[:-len('.lproj')]
        entries = table_keys(table)
        missing = [k for k in keys if k not in entries]
        for key in service_keys:
            if key in entries and 'Vorlane' not in entries[key]:
                missing_any = True
                print(f'{language}: "{entries[key]}" does not name the Vorlane service ({keys[key]})')
        register = OTHER_REGISTER.get(language)
        for key, value in entries.items():
            if register and key in keys and register.search(value):
                missing_any = True
                print(f'{language}: "{value}" does not speak to the user as the rest of its table ({keys[key]})')
        for key in missing:
            missing_any = True
            print(f'{language}: missing "{key}"  ({keys[key]})')
        if unused:
            for key in entries:
                if key not in keys:
                    print(f'{language}: unused "{key}"')
    if not missing_any:
        print(f'all {len(keys)} texts are in all {len(tables)} languages')
    return 1 if (check and missing_any) else 0


if __name__ == '__main__':
    sys.exit(main())
