// Validates each CronJob manifest named on the command line against the
// Kubernetes schema (kubernetes-models); prints the failures, exits 1 on any.
const { CronJob } = require('kubernetes-models/batch/v1/CronJob');
let bad = 0;
for (const file of process.argv.slice(2)) {
  try {
    new CronJob(JSON.parse(require('fs').readFileSync(file, 'utf8'))).validate();
  } catch (e) {
    bad++;
    console.log(`${file}: ${e.message}`);
  }
}
process.exit(bad ? 1 : 0);
