#pragma once
#include "PinnedExecFiles.h"
#include "Within.h"

// Reading an exec's arguments as its command form does (platform/CommandForms.cpp, the same
// table in `forms`), to find the word that names the file it runs. Each word is read whole
// into the per-CPU `scratch`; one longer than it holds, or more words than kWalkedWords before
// the answer, leave the exec to the daemon.
enum { kNamesNone = 0, kNamesFile = 1, kNamesUnknown = 2, kWalking = 3 };

static __always_inline int hasLetter(const struct form_value *form, __u32 kind, char c)
{
    if (c <= 0) return 0;
    const __u8 bits = form->letters[kind & 3][WITHIN((__u8)c >> 3, kLetterBytes)];
    return (bits >> (c & 7)) & 1;
}

static __always_inline int hasWord(const __u64 *words, __u32 count, __u64 hash)
{
#pragma clang loop unroll(disable)
    for (__u32 i = 0; i < count && i < kFormValueWords; ++i)
        if (words[i] == hash) return 1;
    return 0;
}

// The state of each walk below lies in the per-CPU `walking` (their contexts hold only
// pointers): the verifier then takes each turn's state as any and checks a turn once, on every
// kernel (one that follows the values a turn leaves would go through every turn of every loop),
// and the stack stays small.
enum { kDigitsNone = 0, kDigitsFirst = 1, kDigitsOctal = 2, kDigitsHex = 3 };
enum { kLettersOn = 0, kLettersNoFile = 1, kLettersValueNext = 2 };
// What one pass over a word does: hash the option's name (up to an "="), or read its letters.
enum { kPassOption = 0, kPassLetters = 1 };

struct commandState {
    __u64 at;     // where the next word starts, in the process's memory
    __u64 end;    // where its arguments end
    __u64 named;  // where the word that names the file starts
    __u32 skip;   // the next word is an option's value
    __u32 command;  // a shell's "-c" was given: the first word is a command line
    __u32 next;   // the next word is the file (or a shell's command line): after "--", "-jar"
    __u32 result;
    // Of the word read now:
    __u64 here;
    __u32 length;  // with its zero
    __u32 pass;    // kPassOption, kPassLetters
    __u64 hash;    // its option's name
    __u32 equals;  // its option has a value after an "="
    __u32 shell;   // a shell's "-c" and "-s" count among its letters
    __u32 digits;
    __u32 outcome;  // of its letters
};

struct tailState {
    __u32 cursor;  // after the leading "./" and "../"
    __u32 up;      // how many "../"
    __u32 slashes;
    __u32 length;
    __u64 hash;
    __u32 bad;  // a "//", "/./" or "/../" after them, or a "/" first: no rest to match
    __u32 pad;
};

struct walkState {
    struct commandState command;
    struct tailState tail;
    struct form_key applet;
    struct form_key program;
};

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct walkState);
} walking SEC(".maps");

struct commandWalk {
    const struct form_value *form;
    const char *word;
    struct commandState *state;
};

// One character of the word read now (from its first on for an option's name, from the one
// after its sign for letters).
static long wordStep(__u32 index, void *context)
{
    struct commandWalk *command = context;
    struct commandState *walk = command->state;
    if (walk->pass == kPassOption) {
        const char c = command->word[WITHIN(index, kArgumentSize)];
        if (c == 0 || c == '=') {
            walk->equals = c == '=';
            return 1;
        }
        walk->hash = (walk->hash ^ (__u8)c) * PINNED_HASH_PRIME;
        return 0;
    }
    const __u32 at = index + 1;
    const char c = command->word[WITHIN(at, kArgumentSize)];
    if (c == 0) return 1;
    if (walk->digits != kDigitsNone) {
        // An option's number: octal digits, or "x" and hex digits.
        if (walk->digits == kDigitsFirst && c == 'x') {
            walk->digits = kDigitsHex;
            return 0;
        }
        const int octal = c >= '0' && c <= '7';
        const int hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (walk->digits == kDigitsHex ? hex : octal) {
            if (walk->digits == kDigitsFirst) walk->digits = kDigitsOctal;
            return 0;
        }
        walk->digits = kDigitsNone;
    }
    const struct form_value *form = command->form;
    if (hasLetter(form, kNoFileLetters, c)) {
        walk->outcome = kLettersNoFile;
        return 1;
    }
    if (hasLetter(form, kGluedLetters, c)) return 1;
    if (hasLetter(form, kDigitLetters, c)) {
        walk->digits = kDigitsFirst;
        return 0;
    }
    if (hasLetter(form, kValueLetters, c)) {
        if (command->word[WITHIN(at + 1, kArgumentSize)] == 0) walk->outcome = kLettersValueNext;
        return 1;
    }
    if (walk->shell && c == 'c') walk->command = 1;
    if (walk->shell && c == 's') {
        walk->outcome = kLettersNoFile;
        return 1;
    }
    return 0;
}

// Ends the walk: what the arguments name, and where the word that names the file starts.
static __always_inline long walked(struct commandState *walk, __u32 result)
{
    walk->result = result;
    walk->named = walk->here;
    return 1;
}

// One word of the arguments, read as the form reads it.
static long commandStep(__u32 index, void *context)
{
    struct commandWalk *command = context;
    struct commandState *walk = command->state;
    if (walk->at >= walk->end) return walked(walk, kNamesNone);
    const long length = readWord((char *)command->word, walk->at);
    if (length == 0) return walked(walk, kNamesUnknown);
    walk->here = walk->at;
    walk->at += length;
    walk->length = length;
    if (walk->skip) {
        walk->skip = 0;
        return 0;
    }
    if (walk->next) return walked(walk, walk->command ? kNamesNone : kNamesFile);
    const char *word = command->word;
    const __u32 syntax = command->form->syntax;
    // Its option's name, for a word that begins with "-".
    walk->pass = kPassOption;
    walk->hash = PINNED_HASH_BASIS;
    walk->equals = 0;
    if (word[0] == '-' && syntax != kSyntaxShortOptions && syntax != kSyntaxShell) bpf_loop(kArgumentSize, wordStep, command, 0);
    if (syntax == kSyntaxJava) {
        // "-jar FILE"; a class name runs no file of its own, a source file is run.
        if (walk->length == 5 && word[0] == '-' && word[1] == 'j' && word[2] == 'a' && word[3] == 'r') {
            walk->next = 1;
            return 0;
        }
        if (word[0] == '-' && hasWord(command->form->noFileWords, kFormNoFileWords, walk->hash))
            return walked(walk, kNamesNone);
        if (word[0] == '-' && !walk->equals && hasWord(command->form->valueWords, kFormValueWords, walk->hash)) {
            walk->skip = 1;
            return 0;
        }
        if (word[0] == '-') return 0;
        const __u32 last = WITHIN(walk->length - 1, kArgumentSize);
        if (walk->length < 6 || word[WITHIN(last - 5, kArgumentSize)] != '.' || word[WITHIN(last - 4, kArgumentSize)] != 'j' ||
            word[WITHIN(last - 3, kArgumentSize)] != 'a' || word[WITHIN(last - 2, kArgumentSize)] != 'v' ||
            word[WITHIN(last - 1, kArgumentSize)] != 'a')
            return walked(walk, kNamesNone);
        return walked(walk, kNamesFile);
    }
    const int endOfOptions = walk->length == 3 && word[0] == '-' && word[1] == '-';
    if (syntax == kSyntaxLoader) {
        // The program after the loader's own options.
        if (endOfOptions) {
            walk->next = 1;
            return 0;
        }
        if (word[0] != '-' || word[1] != '-') return walked(walk, kNamesFile);
        if (!walk->equals && hasWord(command->form->valueWords, kFormValueWords, walk->hash)) walk->skip = 1;
        return 0;
    }
    if (syntax != kSyntaxShortOptions && syntax != kSyntaxShell) return walked(walk, kNamesNone);
    // Short options, some taking a value glued or as the next word; a shell's "+o" too.
    if (endOfOptions) {
        walk->next = 1;
        return 0;
    }
    if (walk->length == 2 && word[0] == '-') return walked(walk, kNamesNone);  // the standard input
    const int minus = walk->length > 2 && word[0] == '-';
    const int plus = syntax == kSyntaxShell && walk->length > 2 && word[0] == '+';
    if (!minus && !plus) return walked(walk, walk->command ? kNamesNone : kNamesFile);
    if (word[0] == '-' && word[1] == '-') {
        bpf_loop(kArgumentSize, wordStep, command, 0);
        if (hasWord(command->form->noFileWords, kFormNoFileWords, walk->hash)) return walked(walk, kNamesNone);
        if (!walk->equals && hasWord(command->form->valueWords, kFormValueWords, walk->hash)) walk->skip = 1;
        return 0;
    }
    walk->pass = kPassLetters;
    walk->shell = syntax == kSyntaxShell && minus;
    walk->digits = kDigitsNone;
    walk->outcome = kLettersOn;
    bpf_loop(kArgumentSize - 1, wordStep, command, 0);
    if (walk->outcome == kLettersNoFile) return walked(walk, kNamesNone);
    if (walk->outcome == kLettersValueNext) walk->skip = 1;
    return 0;
}

// What the arguments from `at` on name, read by `form`; the named word's place in `named`.
static __always_inline int walkCommand(const struct form_value *form, char *word, struct walkState *state, __u64 at,
                                       __u64 end, __u64 *named)
{
    struct commandState *walk = &state->command;
    walk->at = at;
    walk->end = end;
    walk->named = 0;
    walk->skip = 0;
    walk->command = 0;
    walk->next = 0;
    walk->result = kWalking;
    struct commandWalk command = {form, word, walk};
    bpf_loop(kWalkedWords, commandStep, &command, 0);
    *named = walk->named;
    return walk->result == kWalking ? kNamesUnknown : walk->result;
}

// The form of the program a word names, by its file name without the version; NULL for none.
struct fileNameWalk {
    const char *word;
    __u32 start;  // after its last "/"
};

static long fileNameStep(__u32 index, void *context)
{
    struct fileNameWalk *walk = context;
    const char c = walk->word[WITHIN(index, kArgumentSize)];
    if (c == 0) return 1;
    if (c == '/') walk->start = index + 1;
    return 0;
}

struct keyCopy {
    const char *word;
    __u32 start;
    struct form_key *key;
};

static long keyCopyStep(__u32 index, void *context)
{
    struct keyCopy *copy = context;
    const char c = copy->word[WITHIN(copy->start + index, kArgumentSize)];
    copy->key->name[WITHIN(index, kFormNameSize)] = c;
    return c == 0;
}

// The key of the file name the word in `word` ends with; 0 where it is too long for one.
static __always_inline int keyOfWord(const char *word, struct form_key *key)
{
    struct fileNameWalk name = {word, 0};
    bpf_loop(kArgumentSize, fileNameStep, &name, 0);
    __builtin_memset(key, 0, sizeof *key);
    struct keyCopy copy = {word, name.start, key};
    bpf_loop(kFormNameSize, keyCopyStep, &copy, 0);
    if (key->name[kFormNameSize - 1] != 0) return 0;
    struct versionWalk version = {key};
    bpf_loop(kFormNameSize - 1, versionStep, &version, 0);
    return 1;
}

static __always_inline int sameKey(const struct form_key *a, const struct form_key *b)
{
    int same = 1;
#pragma unroll
    for (int i = 0; i < kFormNameSize; ++i)
        if (a->name[i] != b->name[i]) same = 0;
    return same;
}

// The name by which the open hook awaits the file that the word at `at` names (struct
// open_name): the word's hash, and for a relative word the rest after its leading "./" and "../",
// with the folder it is relative to. 0 where the word is empty (no file), -1 where it cannot be
// read whole.
struct tailWalk {
    const char *word;
    struct tailState *state;
};

static long prefixStep(__u32 index, void *context)
{
    struct tailWalk *tail = context;
    struct tailState *walk = tail->state;
    const __u32 at = walk->cursor;
    const char a = tail->word[WITHIN(at, kArgumentSize)], b = tail->word[WITHIN(at + 1, kArgumentSize)],
               c = tail->word[WITHIN(at + 2, kArgumentSize)];
    if (a == '.' && b == '/') {
        walk->cursor = at + 2;
        return 0;
    }
    if (a == '.' && b == '.' && c == '/') {
        walk->cursor = at + 3;
        walk->up += 1;
        return 0;
    }
    return 1;
}

static long tailStep(__u32 index, void *context)
{
    struct tailWalk *tail = context;
    struct tailState *walk = tail->state;
    const __u32 at = walk->cursor + index;
    const char c = tail->word[WITHIN(at, kArgumentSize)];
    if (c == 0) {
        walk->length = index;
        return 1;
    }
    walk->hash = (walk->hash ^ (__u8)c) * PINNED_HASH_PRIME;
    if (c != '/') return 0;
    walk->slashes += 1;
    const char a = tail->word[WITHIN(at + 1, kArgumentSize)], b = tail->word[WITHIN(at + 2, kArgumentSize)],
               d = tail->word[WITHIN(at + 3, kArgumentSize)];
    if (index == 0 || a == '/' || a == 0 || (a == '.' && (b == '/' || b == 0)) || (a == '.' && b == '.' && (d == '/' || d == 0)))
        walk->bad = 1;
    return 0;
}

struct ancestorWalk {
    struct dentry *dentry;
    __u32 levels;
};

static long ancestorStep(__u32 index, void *context)
{
    struct ancestorWalk *walk = context;
    struct dentry *dentry = walk->dentry;
    if (index >= walk->levels || !dentry) return 1;
    struct dentry *parent = BPF_CORE_READ(dentry, d_parent);
    walk->dentry = parent == dentry ? 0 : parent;
    return 0;
}

// The folder `levels` above a file or folder (itself for 0); NULL where there is none.
static __always_inline struct dentry *ancestorOf(struct dentry *dentry, __u32 levels)
{
    struct ancestorWalk walk = {dentry, levels};
    bpf_loop(kMaxDepth, ancestorStep, &walk, 0);
    return walk.dentry;
}

static __always_inline int awaitedName(struct task_struct *task, char *word, struct walkState *state, __u64 at,
                                       struct open_name *name)
{
    const long length = readWord(word, at);
    if (length == 0) return -1;
    if (length == 1) return 0;
    name->name = hashOf(word);
    name->tail = 0;
    name->tailLength = 0;
    if (word[0] == '/') return 1;
    struct tailState *walk = &state->tail;
    __builtin_memset(walk, 0, sizeof *walk);
    walk->hash = PINNED_HASH_BASIS;
    struct tailWalk tail = {word, walk};
    bpf_loop(kArgumentSize / 2, prefixStep, &tail, 0);
    bpf_loop(kArgumentSize, tailStep, &tail, 0);
    if (walk->bad || walk->length == 0 || walk->up > kMaxDepth) return 1;
    struct dentry *folder = ancestorOf(BPF_CORE_READ(task, fs, pwd.dentry), walk->up);
    if (!folder) return 1;
    name->tail = walk->hash;
    name->tailLength = walk->length;
    name->levels = walk->slashes + 1;
    name->folderIno = BPF_CORE_READ(folder, d_inode, i_ino);
    name->folderDev = BPF_CORE_READ(folder, d_sb, s_dev);
    return 1;
}

// The names an interpreter's or a loader's exec awaits (in `wait`): kNamesFile, kNamesNone where
// its arguments name no file (no argument, code, a module, the standard input, a shell's
// command line), kNamesUnknown where they cannot be read so far; for the exec of the current
// task. A function of its own, checked once by the verifier whatever its caller's state (one
// made part of the exec hook would be checked again on each of the hook's roads to it).
__attribute__((noinline)) int awaitedNames(const struct form_key *key, const struct form_value *form, struct open_wait *wait)
{
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    __u32 zero = 0;
    char *word = bpf_map_lookup_elem(&scratch, &zero);
    struct walkState *state = bpf_map_lookup_elem(&walking, &zero);
    if (!word || !state || !key || !form || !wait) return kNamesUnknown;
    __u64 at = BPF_CORE_READ(task, mm, arg_start);
    const __u64 end = BPF_CORE_READ(task, mm, arg_end);
    long length = readWord(word, at);
    if (length == 0) return kNamesUnknown;
    at += length;
    if (form->syntax == kSyntaxMultiCall) {
        // Its applet: the first argument where it is called by its own name, else the name it
        // is called by; the applet's form reads the rest.
        struct form_key *applet = &state->applet;
        if (!keyOfWord(word, applet)) return kNamesNone;
        if (sameKey(applet, key)) {
            if (at >= end) return kNamesNone;
            length = readWord(word, at);
            if (length == 0) return kNamesUnknown;
            at += length;
            if (!keyOfWord(word, applet)) return kNamesNone;
        }
        form = bpf_map_lookup_elem(&forms, applet);
        if (!form || (form->flags & kLauncher) || form->syntax == kSyntaxMultiCall) return kNamesNone;
    }
    __u64 named = 0;
    int names = walkCommand(form, word, state, at, end, &named);
    if (names != kNamesFile) return names;
    const int first = awaitedName(task, word, state, named, &wait->names[0]);
    if (first <= 0) return first < 0 ? kNamesUnknown : kNamesNone;
    wait->flags = 0;
    if (!(form->flags & kLoads)) return kNamesFile;
    // A loader's program; where it is an interpreter, the file it is given after it.
    wait->flags = kWaitLoads;
    length = readWord(word, named);
    if (length == 0) return kNamesUnknown;
    struct form_key *program = &state->program;
    if (!keyOfWord(word, program)) return kNamesFile;
    const struct form_value *loaded = bpf_map_lookup_elem(&forms, program);
    if (!loaded || !(loaded->flags & kLoadable)) return kNamesFile;
    names = walkCommand(loaded, word, state, named + length, end, &named);
    if (names != kNamesFile) return names == kNamesUnknown ? kNamesUnknown : kNamesFile;
    const int second = awaitedName(task, word, state, named, &wait->names[1]);
    if (second < 0) return kNamesUnknown;
    if (second > 0) wait->flags |= kWaitNested;
    return kNamesFile;
}
