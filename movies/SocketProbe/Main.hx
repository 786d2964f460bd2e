import flash.display.Sprite;
import flash.events.DataEvent;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.ProgressEvent;
import flash.events.SecurityErrorEvent;
import flash.external.ExternalInterface;
import flash.net.Socket;
import flash.net.XMLSocket;
import flash.utils.ByteArray;

/**
 * A game client's sockets, for the Flash control's tests and the socket benchmark. It takes
 * what to do from its address: "host" and "port" of the server, and "mode":
 *  - "echo" (the default) writes back every byte it reads, as it reads them;
 *  - "report" reports what it reads as text, through "Data";
 *  - "count" reads and drops, and writes one byte back for every MiB read;
 *  - "xml" connects an XMLSocket and reports each message through "Data".
 * With "send" it writes that text once connected. It reports the socket's events through
 * "SocketEvent" (connect, close, ioError, securityError) with the event's text.
 */
@:native("main")
class Main extends Sprite {
    var counted = 0;

    public function new() {
        super();
        graphics.beginFill(0x3366CC);
        graphics.drawRect(0, 0, 100, 100);
        graphics.endFill();

        var params:Dynamic = flash.Lib.current.loaderInfo.parameters;
        var host:String = params.host;
        var port = Std.parseInt(params.port);
        var mode:String = params.mode != null ? params.mode : "echo";
        var send:String = params.send;

        if (mode == "xml") {
            var xml = new XMLSocket();
            xml.addEventListener(Event.CONNECT, function(_) {
                report("connect", "");
                if (send != null)
                    xml.send(send);
            });
            xml.addEventListener(DataEvent.DATA, function(e:DataEvent) ExternalInterface.call("Data", e.data));
            listenForEnd(xml);
            xml.connect(host, port);
            return;
        }

        var socket = new Socket();
        socket.addEventListener(Event.CONNECT, function(_) {
            report("connect", "");
            if (send != null) {
                socket.writeUTFBytes(send);
                socket.flush();
            }
        });
        socket.addEventListener(ProgressEvent.SOCKET_DATA, function(_) {
            var bytes = new ByteArray();
            socket.readBytes(bytes);
            switch (mode) {
                case "report":
                    ExternalInterface.call("Data", bytes.readUTFBytes(bytes.length));
                case "count":
                    var before = counted >> 20;
                    counted += bytes.length;
                    for (i in before...(counted >> 20))
                        socket.writeByte(1);
                    socket.flush();
                default:
                    socket.writeBytes(bytes);
                    socket.flush();
            }
        });
        listenForEnd(socket);
        socket.connect(host, port);
    }

    function listenForEnd(target:flash.events.EventDispatcher) {
        target.addEventListener(Event.CLOSE, function(_) report("close", ""));
        target.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) report("ioError", e.text));
        target.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(e:SecurityErrorEvent) report("securityError", e.text));
    }

    function report(kind:String, text:String) {
        ExternalInterface.call("SocketEvent", kind, text);
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
