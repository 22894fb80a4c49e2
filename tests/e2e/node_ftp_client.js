// Drives the npm client ftp (0.3) in its default settings (passive mode):
// lists REMOTE_DIR, resumes the download of "big.bin" onto the partial copy
// LOCAL_DIR/big.bin (restart at its size, then get, appending), uploads
// LOCAL_DIR/up.bin as "up.bin", renames it to "moved.bin", makes and removes
// a directory, and prints what it saw as JSON:
//   node node_ftp_client.js HOST PORT USER PASSWORD REMOTE_DIR LOCAL_DIR
"use strict";
const fs = require("fs");
const path = require("path");
const Client = require("ftp");

function Call(client, method, ...args) {
    return new Promise((resolve, reject) =>
        client[method](...args, (err, value) => (err ? reject(err) : resolve(value))));
}

async function Resume(client, remote, local) {
    const offset = fs.statSync(local).size;
    await Call(client, "restart", offset);
    const stream = await Call(client, "get", remote);
    await new Promise((resolve, reject) => {
        const out = fs.createWriteStream(local, { flags: "a" });
        stream.once("error", reject);
        out.once("error", reject);
        out.once("close", resolve);
        stream.pipe(out);
    });
    return offset;
}

// The client decodes listings as Latin-1: the bytes, read as the UTF-8 they are.
const Utf8 = (name) => Buffer.from(name, "latin1").toString("utf8");

async function Session(client, remoteDir, localDir) {
    const out = {};
    await Call(client, "cwd", remoteDir);
    out.list = (await Call(client, "list")).map((e) => [Utf8(e.name), e.type, Number(e.size)]).sort();
    out.resumedAt = await Resume(client, "big.bin", path.join(localDir, "big.bin"));
    await Call(client, "put", path.join(localDir, "up.bin"), "up.bin");
    await Call(client, "rename", "up.bin", "moved.bin");
    await Call(client, "mkdir", "made/inner", true);   // CWD finds what is missing
    await Call(client, "rmdir", "made", true);
    out.after = (await Call(client, "list")).map((e) => Utf8(e.name)).sort();
    return out;
}

function Run(host, port, user, password, remoteDir, localDir) {
    const client = new Client();
    return new Promise((resolve, reject) => {
        client.once("error", reject);
        client.once("ready", () =>
            Session(client, remoteDir, localDir).then(resolve, reject).finally(() => client.end()));
        client.connect({ host, port: Number(port), user, password, connTimeout: 30000,
                         pasvTimeout: 30000 });
    });
}

Run(...process.argv.slice(2)).then(
    (out) => console.log(JSON.stringify(out)),
    (err) => {
        console.error(String((err && err.stack) || err));
        process.exit(1);
    });
