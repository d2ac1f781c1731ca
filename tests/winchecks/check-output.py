#!/usr/bin/env python3
"""Holds the check kit's output under Wine to what it must be: every line a
comment or a check line, no check that differs, every skip with its reason,
the manual checks printed once as manual, and each check that Wine can show
run (ok, not skipped) in every bitness the kit was run in.

Usage: check-output.py SCENARIO BITS EXIT_CODE OUTPUT SERVED_SIZE
  SCENARIO     machine or per-user (how the DLLs were registered)
  BITS         x86 or x86,x64: the runs the output must hold
  SERVED_SIZE  the size of the file the download check names: what the
               handler's decision must expect of it on Windows
"""
import re
import sys

LINE = re.compile(r'^\[(x86|x64)\] (\S+)(?: .*?)? \| expected: (.*) \| got: (.*) \| (ok|DIFFERS|skipped|manual)(.*)$')

# Checks whose outcome Wine shows: they must run and pass in each bitness.
ALWAYS_OK = [
    'url.scheme-case', 'url.host-case', 'url.blanks-at-ends', 'url.blank-in-path', 'url.percent-20',
    'url.percent-dots', 'url.zero-width-space', 'url.tab-in-host', 'url.backslash-after-host', 'url.backslashes-in-path',
    'url.backslash-scheme', 'url.dot-segments', 'url.dotdot-above-host', 'url.dots-in-name', 'url.trailing-slash',
    'url.trailing-slashes', 'url.no-path', 'url.query-fragment',
    *[f'combine-{way}.{case}' for case in ('sibling', 'parent', 'above-root', 'root', 'network-path', 'backslash',
                                           'blank', 'query', 'fragment') for way in ('url', 'iuri')],
    'profile.utf8-bom-first-line', 'profile.utf8-bom-beyond-ascii', 'profile.utf16le-bom',
    'mutex.names', 'mutex.dacl.session', 'mutex.dacl.global', 'mutex.label.session', 'mutex.label.global',
    'mutex.low-integrity-reader',
    'token.integrity', 'token.virtualization', 'manifest.qmfetch.exe', 'manifest.qmlist.exe', 'manifest.qmwincheck.exe',
    'class.places', 'class.server',
    *[f'registry.views.{root}.{kind}' for root in ('HKCU', 'HKLM')
      for kind in ('CLSID', 'Interface', 'AppID', 'TypeLib', 'PROTOCOLS-Handler', 'ProgID')],
    'filename.short-name', 'filename.trailing-dot-blank', 'file.locked-range-read', 'file.move-over-read-only',
]
# Under Wine every process is elevated and sees no per-user class.
BY_SCENARIO = {
    'machine': {'ok': ['download.sta-cache-file', 'download.mta-cache-file', 'class.seen', 'scheme.seen'],
                'skipped': ['typelib.per-user']},
    'per-user': {'ok': ['class.elevated-host-per-user', 'typelib.per-user'],
                 'skipped': ['download.sta-cache-file', 'download.mta-cache-file', 'scheme.seen']},
}
MANUAL = ['manual.served-file-through-upgrade', 'manual.mutex-across-sessions', 'manual.host-page',
          'manual.standard-user-list-write']


def main():
    scenario, bits, exit_code, path = sys.argv[1], sys.argv[2].split(','), int(sys.argv[3]), sys.argv[4]
    served = f'S_OK, a file of {int(sys.argv[5])} bytes'
    problems = []
    status = {}  # (bitness, name) -> list of statuses
    with open(path, encoding='utf-8') as output:
        lines = output.read().splitlines()
    if not lines:
        problems.append('the kit printed nothing')
    for text in lines:
        if text.startswith('# '):
            continue
        match = LINE.match(text)
        if not match:
            problems.append(f'not a check line: {text}')
            continue
        bitness, name, expected, got, state, note = match.groups()
        status.setdefault((bitness, name), []).append(state)
        if state == 'DIFFERS':
            problems.append(f'differs: {text}')
        if state == 'skipped' and len(note.lstrip(': ').strip()) < 10:
            problems.append(f'skipped without a reason: {text}')
        if state == 'manual' and (not name.startswith('manual.') or len(note) < 40):
            problems.append(f'a manual line without its steps: {text}')
        if name.startswith('manual.') and state != 'manual':
            problems.append(f'a manual check not marked manual: {text}')
        if not expected.strip() or not got.strip():
            problems.append(f'no expectation or no outcome: {text}')
        # The handler's decision on the sample page is what a download must
        # give; under Wine a multithreaded host never reaches the handler,
        # and the decision is what Windows should give it.
        if state == 'ok' and (name == 'download.sta-cache-file' and expected != served or
                              name == 'download.mta-cache-file' and f'on Windows expected: {served}' not in note):
            problems.append(f'the download does not expect the sample page ({served}): {text}')

    wanted = {'ok': ALWAYS_OK + BY_SCENARIO[scenario]['ok'], 'skipped': BY_SCENARIO[scenario]['skipped']}
    for bitness in bits:
        for state, names in wanted.items():
            for name in names:
                got = status.get((bitness, name))
                if got is None:
                    problems.append(f'[{bitness}] {name}: no line')
                elif any(s != state for s in got):
                    problems.append(f'[{bitness}] {name}: {"/".join(got)}, not {state}')
    for name in MANUAL:
        runs = [b for b in ('x86', 'x64') if (b, name) in status]
        if runs != ['x86']:
            problems.append(f'{name}: printed by {runs or "no run"}, not once by the x86 run')
    if 'x64' not in bits and status.get(('x64', 'kit.x64')) != ['skipped']:
        problems.append('no x64 kit, and no line that says so')
    unknown = sorted({name for (_, name) in status} - set(ALWAYS_OK) - set(MANUAL) - {'kit.x64'} -
                     {n for s in BY_SCENARIO.values() for names in s.values() for n in names})
    if unknown:
        problems.append(f'checks this test does not know: {", ".join(unknown)}')
    if exit_code != 0:
        problems.append(f'winchecks.cmd exited with {exit_code}')

    for problem in problems:
        print(f'FAIL: {problem}', file=sys.stderr)
    if problems:
        return 1
    print(f'check-output: {len(status)} checks of {"+".join(bits)} as expected under Wine ({scenario})')
    return 0


if __name__ == '__main__':
    sys.exit(main())
