#!/usr/bin/env python3
"""Reads back the JSON outputs of `watchdogcdr ... --json --trace TRACE`.

    check_json.py demo EVENTS TRACE       the built-in demo's events and trace
    check_json.py odd-names EVENTS TRACE  the run of the odd stage names of ToolTest.cpp

Prints what is wrong and exits 1, or exits 0.
"""
import json
import sys

# The names ToolTest.cpp writes into its scenario, as JSON must give them
# back: the byte 0xff, which is not UTF-8, as the code point U+00FF.
ODD_NAMES = ['with "quotes"', 'back\\slash', 'tab\there', 'new\nline', 'caf\u00e9',
             'bad\u00ffbyte', 'ctl\x01x', '#hash']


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
        if event['ph'] == 'i':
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
    require(outcomes == ['backtrace'] + ['dropped'] * 2 + ['jank'] + ['ok'] * 6,
            f'outcomes: {outcomes}')
    texts = sorted(stage['outcome_text'] for stage in of(events, 'stage'))
    require(texts[-1].startswith('timed out, backtrace dumped'), f'outcome texts: {texts}')
    check_result(events)
    return timed_out['stage']


def check_demo_trace(trace, heron):
    spans = {event['name']: event for event in trace if event['ph'] == 'X'}
    require(spans['BannerSerialize']['dur'] >= 200000, 'BannerSerialize span too short')
    require(spans[heron]['dur'] >= 1000000, 'Plugin:Heron span too short')
    instants = {event['name'] for event in trace if event['ph'] == 'i'}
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


def main(mode, events_path, trace_path):
    events, trace = load_events(events_path), load_trace(trace_path)
    if mode == 'demo':
        check_demo_trace(trace, check_demo_events(events))
    else:
        check_odd_names(events, trace)


if __name__ == '__main__':
    try:
        main(*sys.argv[1:])
    except (Failure, KeyError, ValueError, OSError) as error:
        print(f'{sys.argv[1]}: {type(error).__name__}: {error}')
        sys.exit(1)
