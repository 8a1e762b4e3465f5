<?php

declare(strict_types=1);

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Frame\endSession;

return static function (Request $request, App $app): Page {
    endSession();
    return Page::redirect('/login?ended=signed_out');
};
