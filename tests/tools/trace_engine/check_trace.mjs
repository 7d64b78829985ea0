// node check_trace.mjs ENGINE TRACE PID TID: the trace parsed by the trace
// engine has the named process PID, its hung thread TID named and holding the
// stack instant, and at least one flow.
import fs from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

const [engine, tracePath, pidText, tidText] = process.argv.slice(2);
const pid = Number(pidText), tid = Number(tidText);
const failures = [];
const require = (ok, message) => { if (!ok) failures.push(message); };

// The engine's analyser wants a DOMRect, which node lacks.
globalThis.DOMRect ??= class DOMRect {
  constructor(x = 0, y = 0, width = 0, height = 0) { Object.assign(this, {x, y, width, height}); }
};
const {analyzeEvents} = await import(pathToFileURL(path.join(engine, 'analyze-trace.mjs')).href);
const traceEvents = JSON.parse(fs.readFileSync(tracePath, 'utf8')).traceEvents;
const {parsedTrace} = await analyzeEvents(traceEvents);
const data = parsedTrace.data ?? parsedTrace;

const processName = data.Meta.processNames.get(pid)?.args?.name;
require(processName && !/^process \d+$/.test(processName), `process ${pid} named "${processName}"`);
const threadName = data.Meta.threadsInProcess.get(pid)?.get(tid)?.args?.name;
require(threadName && !/^\d+$/.test(threadName), `thread ${tid} named "${threadName}"`);
const thread = data.Renderer.processes.get(pid)?.threads.get(tid);
require(thread, `no track of thread ${tid} in process ${pid}`);
const stacks = (thread?.entries ?? []).filter(e => e.name.startsWith('stack '));
require(stacks.length > 0 && stacks.some(e => (e.args?.stack ?? []).some(f => f.includes('stuck here'))),
        `no stack with its telling frame on thread ${tid}: ${(thread?.entries ?? []).map(e => e.name)}`);
require(data.Flows.flows.length > 0, 'no flow');

if (failures.length) {
  console.log(failures.join('\n'));
  process.exit(1);
}
console.log(`process "${processName}", thread "${threadName}", ${stacks.length} stack(s), ` +
            `${data.Flows.flows.length} flow(s)`);
