<?php

declare(strict_types=1);

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

return static function (Request $request, App $app): Page {
    $_SESSION['saved'] = $request->field('value');
    return Page::redirect('/hello');
};
