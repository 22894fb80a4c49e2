// Drives the npm client jsftp in its default settings through one session:
// ls() of a directory (which jsftp asks with STAT) and of a file, printed
// as JSON:
//   node jsftp_client.js HOST PORT USER PASSWORD DIR FILE
"use strict";
const Ftp = require("jsftp");

function Ls(ftp, path) {
    return new Promise((resolve, reject) => {
        ftp.ls(path, (err, files) => {
            if (err) reject(err);
            else resolve(files.map((f) => [f.name, Number(f.type), Number(f.size)]));
        });
    });
}

function Quit(ftp) {
    return new Promise((resolve) => ftp.raw("quit", () => resolve()));
}

async function Run(host, port, user, pass, dir, file) {
    const ftp = new Ftp({ host, port: Number(port), user, pass });
    try {
        const out = {};
        out.dir = await Ls(ftp, dir);
        out.file = await Ls(ftp, file);
        // jsftp falls back to LIST (and sets useList) when STAT is refused.
        out.usedList = ftp.useList;
        await Quit(ftp);
        return out;
    } finally {
        ftp.destroy();
    }
}

Run(...process.argv.slice(2)).then(
    (out) => {
        process.stdout.write(JSON.stringify(out) + "\n");
    },
    (err) => {
        process.stderr.write(String(err && err.stack ? err.stack : err) + "\n");
        process.exitCode = 1;
    }
);
