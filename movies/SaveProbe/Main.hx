import flash.external.ExternalInterface;
import flash.net.SharedObject;

/**
 * For the cache cleaner's tests: a movie that keeps a value in a local shared object, as
 * games keep their saves.
 *
 * At start it reads the shared object "torvane-save" (shared by every movie of its
 * server) and tells its own server "save/read?value=TEXT" (empty when there is none).
 * With "write=TEXT" in its address it then stores TEXT, flushes, and tells the server
 * "save/written?value=TEXT". With "keep=TEXT" it stores TEXT without flushing, as a game
 * that leaves the writing to its player's exit, and tells the server "save/kept?value=TEXT";
 * "then=NAME" then calls the window's NAME (a way out of the game). It names itself to the
 * game window with "SetTitleText".
 */
@:native("main")
class Main extends flash.display.Sprite {
    public function new() {
        super();
        graphics.beginFill(0x2E4A3C);
        graphics.drawRect(0, 0, 400, 300);
        graphics.endFill();

        var save = SharedObject.getLocal("torvane-save", "/");
        var value:String = save.data.value;
        ping("save/read?value=" + StringTools.urlEncode(value == null ? "" : value));

        var write = parameter("write");
        if (write != null) {
            save.data.value = write;
            save.flush();
            ping("save/written?value=" + StringTools.urlEncode(write));
        }
        var keep = parameter("keep");
        if (keep != null) {
            save.data.value = keep;
            ping("save/kept?value=" + StringTools.urlEncode(keep));
        }
        if (ExternalInterface.available) {
            ExternalInterface.call("SetTitleText", "Save probe");
            var then = parameter("then");
            if (then != null)
                ExternalInterface.call(then);
        }
    }

    // A value of the movie's own query string.
    function parameter(name:String):String {
        var url = flash.Lib.current.loaderInfo.url;
        var query = url.indexOf("?");
        if (query < 0)
            return null;
        for (pair in url.substr(query + 1).split("&")) {
            var eq = pair.indexOf("=");
            if (eq > 0 && pair.substr(0, eq) == name)
                return StringTools.urlDecode(pair.substr(eq + 1));
        }
        return null;
    }

    // A request to the movie's own server; its answer does not matter.
    function ping(path:String) {
        var loader = new flash.net.URLLoader();
        loader.addEventListener(flash.events.IOErrorEvent.IO_ERROR, function(_) {});
        loader.addEventListener(flash.events.SecurityErrorEvent.SECURITY_ERROR, function(_) {});
        try {
            loader.load(new flash.net.URLRequest(path));
        } catch (e:Dynamic) {}
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
