// The next N runs of each cron schedule, by cron-parser: reads lines of
// "BASE_UNIX_SECONDS<TAB>ZONE<TAB>N<TAB>SCHEDULE", writes for each one line of
// the runs' local times ("YYYY-MM-DD HH:MM:SS", tab-separated) in ZONE.
const parser = require('cron-parser');
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(Boolean);
const out = [];
const formats = {};
for (const line of lines) {
  const [base, tz, n, schedule] = line.split('\t');
  const fmt = formats[tz] || (formats[tz] = new Intl.DateTimeFormat('en-CA', {
    timeZone: tz, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', second: '2-digit',
  }));
  const it = parser.parseExpression(schedule, { currentDate: new Date(Number(base) * 1000), tz });
  const runs = [];
  for (let i = 0; i < Number(n); i++) {
    const p = Object.fromEntries(fmt.formatToParts(it.next().toDate()).map((x) => [x.type, x.value]));
    runs.push(`${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}:${p.second}`);
  }
  out.push(runs.join('\t'));
}
process.stdout.write(out.join('\n') + '\n');
