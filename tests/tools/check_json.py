#!/usr/bin/env python3
"""Reads back the JSON outputs of `watchdogcdr ... --json --trace TRACE`.

    check_json.py demo EVENTS TRACE       the built-in demo's events and trace
    check_json.py odd-names EVENTS TRACE  the run of the odd stage names of ToolTest.cpp
    check_json.py decoded EVENTS TRACE    the decoded log tests/corpus/capturedlog/threadtime.txt

Prints what is wrong and exits 1, or exits 0.
"""
import json
import sys

# The names ToolTest.cpp writes into its scenario, as JSON must give them
# back: the byte 0xff, which is not UTF-8, as the text shows it, \xFF.
ODD_NAMES = ['with "quotes"', 'back\\slash', 'tab\there', 'new\nline', 'caf\u00e9',
             'bad\\xFFbyte', 'ctl\x01x', '#hash']


class Failure(Exception):
    pass


def require(condition, message):
    if not condition:
        raise Failure(message)


def load_events(path):
    events = []
    with open(path, encoding='utf-8') as lines:
        for number, line in enumerate(lines, 1):
            try:
                events.append(json.loads(line))
            except ValueError as error:
                raise Failure(f'{path}:{number}: not a JSON object: {error}')
    return events


def load_trace(path):
    with open(path, encoding='utf-8') as text:
        trace = json.load(text)
    events = trace['traceEvents']
    for event in events:
        for key in ('name', 'ph', 'pid', 'tid'):
            require(key in event, f'trace event without "{key}": {event}')
        if event['ph'] == 'X':
            require(event['dur'] >= 0 and event['ts'] >= 0, f'bad span: {event}')
        if event['ph'] == 'I':
            require(event['s'] == 't' and 'ts' in event, f'bad instant: {event}')
    return events


def of(events, kind):
    return [event for event in events if event['event'] == kind]


def one(events, kind):
    found = of(events, kind)
    require(len(found) == 1, f'{len(found)} "{kind}" events, expected one')
    return found[0]


def check_result(events):
    result = one(events, 'result')
    require(result['ok'] and result['missing'] == [], f'run failed: {result}')


def check_demo_events(events):
    jank = one(events, 'jank')
    require(jank['stage'] == 'BannerSerialize' and jank['level'] == 1 and
            jank['threshold_ms'] == 200 and jank['cost_ms'] >= 200, f'jank: {jank}')
    require(jank['line'].startswith('jank 3 474 #ARG1:<BannerSerialize>#ARG2:<'),
            f'jank line: {jank["line"]}')
    timed_out = one(events, 'timed_out')
    require(timed_out['stage'].startswith('Plugin:Heron-') and
            timed_out['threshold_ms'] == 1000 and timed_out['cost_ms'] >= 1000,
            f'time-out: {timed_out}')
    request = one(events, 'backtrace_requested')
    tid = timed_out['stage'].rsplit('-', 1)[1]
    require(request['timer'] == f'wdc-80-{timed_out["stage"]}-tid{tid}' and
            request['flag'] == 15, f'backtrace request: {request}')
    armed, fired = one(events, 'timer_armed'), one(events, 'timer_fired')
    require(armed['timer'] == fired['timer'] == request['timer'] and
            armed['timer_id'] == fired['timer_id'], f'timer: {armed} {fired}')
    require(jank['t'] < request['t'] < fired['t'], 'diagnostics out of order')
    require(one(events, 'dump')['timer_id'] == fired['timer_id'], 'dump of another timer')
    stack = one(events, 'stack')
    stuck = [frame for frame in stack['frames'] if frame['stuck_here']]
    require(stack['thread'] == 'plugin' and len(stuck) == 1 and
            'HeronPluginStuckInDecode' in stuck[0]['function'], f'stack: {stack}')
    dropped = one(events, 'dropped')
    require(dropped['stage'] == 'AtriumClkPhoto' and len(dropped['stages']) == 2 and
            all(name.startswith('AtriumClkPhoto-') for name in dropped['stages']),
            f'dropped: {dropped}')
    outcomes = sorted(stage['outcome'] for stage in of(events, 'stage'))
    require(outcomes == ['backtrace'] + ['dropped'] * 2 + ['jank'] + ['ok'] * 7,
            f'outcomes: {outcomes}')
    texts = sorted(stage['outcome_text'] for stage in of(events, 'stage'))
    require(texts[-1].startswith('timed out, backtrace dumped'), f'outcome texts: {texts}')
    check_result(events)
    return timed_out['stage']


def check_demo_trace(trace, heron):
    spans = {event['name']: event for event in trace if event['ph'] == 'X'}
    require(spans['BannerSerialize']['dur'] >= 200000, 'BannerSerialize span too short')
    require(spans[heron]['dur'] >= 1000000, 'Plugin:Heron span too short')
    instants = {event['name'] for event in trace if event['ph'] == 'I'}
    for name in ('jank BannerSerialize', f'timed_out {heron}',
                 f'backtrace_requested {heron}', f'timer_fired {heron}'):
        require(name in instants, f'no instant event "{name}" in {sorted(instants)}')
    names = {event['tid']: event['args']['name'] for event in trace
             if event['ph'] == 'M' and event['name'] == 'thread_name'}
    require(names.get(spans[heron]['tid']) == 'plugin', f'thread names: {names}')


def check_odd_names(events, trace):
    for kind in ('begin', 'end'):
        seen = [event['stage'] for event in of(events, kind)]
        require(sorted(seen) == sorted(ODD_NAMES), f'{kind} stages: {seen}')
    outcomes = {stage['stage']: stage['outcome'] for stage in of(events, 'stage')}
    require(outcomes == {name: 'ok' for name in ODD_NAMES}, f'outcomes: {outcomes}')
    spans = sorted(event['name'] for event in trace if event['ph'] == 'X')
    require(spans == sorted(ODD_NAMES), f'trace spans: {spans}')
    check_result(events)


HERON = 'Plugin:Heron-4101'


def check_decoded_events(events):
    stack = one(events, 'stack')
    require(stack['complete'] and 'missing_because' not in stack, f'stack: {stack}')
    # Every answer of a process carries its pid.
    for event in events:
        if event['event'] in ('stack', 'sample', 'stage', 'timer_armed', 'timer_fired', 'dump'):
            require(event['pid'] == 4100, f'pid: {event}')
    stuck = [frame for frame in stack['frames'] if frame['stuck_here']]
    require(len(stuck) == 1 and stuck[0]['function'] == 'heron::Decoder::WaitForSlice(int)' and
            stuck[0]['module'] == '/vendor/lib64/libheron.so' and
            stuck[0]['pc'] == '0x00007f52b0012a10' and stuck[0]['rel_pc'] == '0x0000000000012a10' and
            stuck[0]['build_id'] == '0a1b2c3d4e5f60718293a4b5c6d7e8f9', f'stuck frame: {stuck}')
    require(one(events, 'sample')['stage'] == HERON, 'no sample of the plug-in')
    require(one(events, 'still_open')['open_ms'] == 1600, 'still-open line')
    late = one(events, 'ended_after')
    require(late['cost_ms'] == 2600 and late['over_ms'] == 1600, f'ended-after: {late}')
    stages = {stage['stage']: stage for stage in of(events, 'stage')}
    require(stages[HERON]['outcome'] == 'backtrace' and stages[HERON]['breach'] == 'timed_out' and
            stages['BannerSerialize']['outcome'] == 'jank', f'stages: {stages}')
    figures = {row['stage']: row for row in of(events, 'statistics')}
    require(figures['BannerSerialize']['p50_ms'] == 250 and
            figures['BannerSerialize']['lv1_breaches'] == 1, f'statistics: {figures}')
    result = one(events, 'result')
    require(result['notes'] == ['1 lines not understood, first at line 38'], f'result: {result}')


def check_decoded_trace(trace):
    spans = {event['name']: event for event in trace if event['ph'] == 'X'}
    # From its begin mark to its own end mark, not to the scan's drop.
    require(2500000 <= spans[HERON]['dur'] <= 2700000 and not spans[HERON]['args']['open'],
            f'span: {spans[HERON]}')
    require(spans[HERON]['pid'] == 4100 and spans[HERON]['tid'] == 4101, 'span track')
    flows = [event for event in trace if event['ph'] in ('s', 't', 'f')]
    require([event['ph'] for event in flows] == ['s', 't', 't', 't', 'f'] and
            len({event['id'] for event in flows}) == 1, f'flow: {flows}')
    stacks = [event for event in trace if event['ph'] == 'I' and event['name'].startswith('stack')]
    require(len(stacks) == 1 and
            any('<-- stuck here' in frame for frame in stacks[0]['args']['stack']),
            f'stack instant: {stacks}')
    # On the hung thread's own track, where the flow ends.
    require((stacks[0]['pid'], stacks[0]['tid']) == (4100, 4101) and
            (flows[-1]['pid'], flows[-1]['tid'], flows[-1]['ts']) ==
            (4100, 4101, stacks[0]['ts']), f'stack track: {stacks[0]} {flows[-1]}')
    names = {(event['pid'], event['tid']): event['args']['name'] for event in trace
             if event['ph'] == 'M'}
    require(names.get((4100, 4100)) == '/vendor/bin/hw/camerahalserver' and
            names.get((4100, 4101)) == 'plugin', f'names: {names}')
    instants = {event['name'] for event in trace if event['ph'] == 'I'}
    require(f'end_missed {HERON}' in instants, f'instants: {sorted(instants)}')


def main(mode, events_path, trace_path):
    events, trace = load_events(events_path), load_trace(trace_path)
    if mode == 'demo':
        check_demo_trace(trace, check_demo_events(events))
    elif mode == 'decoded':
        check_decoded_events(events)
        check_decoded_trace(trace)
    else:
        check_odd_names(events, trace)


if __name__ == '__main__':
    try:
        main(*sys.argv[1:])
    except (Failure, KeyError, ValueError, OSError) as error:
        print(f'{sys.argv[1]}: {type(error).__name__}: {error}')
        sys.exit(1)
