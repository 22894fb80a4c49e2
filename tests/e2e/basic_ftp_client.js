// Drives the npm client basic-ftp in its default settings (passive mode)
// through one session and prints what it saw as JSON:
//   node basic_ftp_client.js HOST PORT USER PASSWORD REMOTE_DIR LOCAL_DIR
// REMOTE_DIR holds "down café.bin" and "gone.bin"; LOCAL_DIR holds up.bin.
"use strict";
const path = require("path");
const ftp = require("basic-ftp");

const names = (list) => list.map((e) => e.name).sort();

async function Run(host, port, user, password, remoteDir, localDir) {
    const client = new ftp.Client(30000);
    const out = {};
    try {
        await client.access({ host, port: Number(port), user, password, secure: false });
        await client.cd(remoteDir);
        out.pwd = await client.pwd();
        out.list = (await client.list()).map((e) => [e.name, e.type, e.size]);
        out.size = await client.size("down café.bin");
        out.lastMod = (await client.lastMod("down café.bin")).toISOString();
        await client.downloadTo(path.join(localDir, "down.bin"), "down café.bin");
        await client.uploadFrom(path.join(localDir, "up.bin"), "up ü.bin");
        await client.ensureDir("new dir/sub ñ");
        out.ensured = await client.pwd();
        await client.uploadFrom(path.join(localDir, "up.bin"), "inside.bin");
        await client.cd(remoteDir);
        await client.rename("up ü.bin", "renamed é.bin");
        await client.remove("gone.bin");
        out.after = names(await client.list());
        await client.downloadTo(path.join(localDir, "inside.bin"), "new dir/sub ñ/inside.bin");
        await client.removeDir("new dir/sub ñ");
        await client.removeDir("new dir");
        out.afterRemoveDir = names(await client.list());
    } finally {
        client.close();
    }
    return out;
}

Run(...process.argv.slice(2)).then(
    (out) => console.log(JSON.stringify(out)),
    (err) => {
        console.error(String((err && err.stack) || err));
        process.exit(1);
    });
