import flash.display.Sprite;
import flash.display.StageAlign;
import flash.display.StageScaleMode;
import flash.external.ExternalInterface;
import flash.text.TextField;
import flash.text.TextFieldAutoSize;
import flash.text.TextFormat;

/**
 * The device fonts' test movie: one row per font name a Chinese game uses, each a label
 * and a Chinese line in that font (device font, nothing embedded), black on a white panel,
 * unscaled from the top-left corner. The last row sets no font: a new field's own.
 * Callback "rows" answers one line per row, "font|textWidth|x|y|w|h": the movie's width of
 * the Chinese line and the stage rectangle its cell takes, whatever the line measures.
 */
@:native("main")
class Main extends Sprite {
    static inline var LINE = "梵朵欢迎你";
    static inline var SIZE = 24;
    static inline var ROW = 36;
    static inline var CELL_X = 240;
    static inline var CELL_W = 200;
    // Built here, not as a static: the movie starts before the class's statics are set.
    var FONTS:Array<Null<String>> = [
        "宋体", "SimSun", "微软雅黑", "Microsoft YaHei", "_sans", "_serif", "_typewriter",
        "Times New Roman", "NSimSun", "PMingLiU", null
    ];
    var cells:Array<TextField> = [];

    public function new() {
        super();
        graphics.beginFill(0xFFFFFF);
        graphics.drawRect(0, 0, CELL_X + CELL_W + 20, ROW * FONTS.length + 20);
        graphics.endFill();

        for (i in 0...FONTS.length) {
            var font = FONTS[i];
            var y = 10 + i * ROW;
            addChild(field(font == null ? "(default)" : font, "_sans", 14, 10, y + 6));
            var cell = field(LINE, font, SIZE, CELL_X, y);
            cells.push(cell);
            addChild(cell);
        }

        ExternalInterface.addCallback("rows", function():String {
            var lines = [];
            for (i in 0...FONTS.length) {
                var c = cells[i];
                var name = FONTS[i] == null ? "" : FONTS[i];
                lines.push([name, Std.string(c.textWidth), Std.string(c.x), Std.string(c.y), Std.string(CELL_W),
                    Std.string(ROW)].join("|"));
            }
            return lines.join("\n");
        });
    }

    function field(text:String, font:Null<String>, size:Int, x:Float, y:Float):TextField {
        var f = new TextField();
        var format = new TextFormat();
        if (font != null)
            format.font = font;
        format.size = size;
        format.color = 0x000000;
        f.defaultTextFormat = format;
        f.embedFonts = false;
        f.selectable = false;
        f.autoSize = TextFieldAutoSize.LEFT;
        f.text = text;
        f.x = x;
        f.y = y;
        return f;
    }

    static function main() {
        var stage = flash.Lib.current.stage;
        stage.scaleMode = StageScaleMode.NO_SCALE;
        stage.align = StageAlign.TOP_LEFT;
        flash.Lib.current.addChild(new Main());
    }
}
